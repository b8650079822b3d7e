#include "hosting/plugin_log.h"

#include "hosting/lost_output.h"
#include "hosting/say.h"
#include "options/defaults.h"

#include <iostream>

// Takes the lines as they are streamed and writes them out on each flush
// (the plug-in flushes once per call into it), one write per flush.
class PluginLog::Sink : public std::streambuf {
public:
    // No file: every line is dropped.
    explicit Sink(std::unique_ptr<RotatingFile> file)
        : file_(std::move(file)),
          loss_(file_ ? std::make_unique<LineLoss>(Output::plugin_log, "--plugin-log " + file_->path()) : nullptr)
    {
    }

    ~Sink() override
    {
        end_repeats();
        sync();
    }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        if (!file_)
            return c;
        line_ += traits_type::to_char_type(c);
        if (line_.back() == '\n')
            take_line();
        return c;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        for (std::streamsize i = 0; i < count; ++i)
            overflow(traits_type::to_int_type(text[i]));
        return count;
    }

    int sync() override
    {
        if (!file_ || out_.empty())
            return 0;
        // Taken out first: what is said of a loss goes to standard error,
        // whose writes flush standard output, this sink, again.
        std::string text;
        text.swap(out_);
        loss_->wrote(text, file_->write(text));
        return 0;
    }

private:
    void take_line()
    {
        if (line_ == last_)
            ++repeats_;
        else {
            end_repeats();
            out_ += line_;
            last_.swap(line_);
        }
        line_.clear();
    }

    void end_repeats()
    {
        if (repeats_ > 0)
            out_ += repeats_ == 1 ? std::string("(the line above once more)\n")
                                  : "(the line above " + std::to_string(repeats_) + " times more)\n";
        repeats_ = 0;
    }

    std::unique_ptr<RotatingFile> file_;
    std::unique_ptr<LineLoss> loss_;
    std::string line_;  // the line being streamed
    std::string last_;  // the last line written, with its line feed
    unsigned long repeats_ = 0;
    std::string out_;   // lines to write at the next flush
};

PluginLog::PluginLog(const std::string& where)
{
    if (where == "stdout")
        return;
    sink_ = std::make_unique<Sink>(
        where == "off" ? nullptr : std::make_unique<RotatingFile>(where, plugin_log_file_bytes, plugin_log_files));
    std::cout.flush();
    replaced_ = std::cout.rdbuf(sink_.get());
}

PluginLog::~PluginLog()
{
    if (!sink_)
        return;
    std::cout.flush();
    std::cout.rdbuf(replaced_);
}
