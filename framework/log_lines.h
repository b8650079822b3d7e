#pragma once
// The plug-in's lines on standard output. Site operators read them and the
// host keeps them with its own, so their texts are an interface: every line
// the plug-in writes goes through here, and changing one changes what the
// host's users see. The tests that pin them:
//   tests/tools/commands/identical_output_test.cpp  every line of replays in rule modes 1, 2, 3, 5
//   tests/settings_test.cpp                rule-file search, load and settings lines
//   tests/rule_evaluation_test.cpp         the mode-3 rule lines
//   tests/poll_chain_test.cpp              "rvSize is N"
//   tests/control_test.cpp                 "Tundrel::DeviceIoControl N"
//
// Lines are written without a flush each; the host's calls into the device
// that write them flush once on return (FlushOnReturn), so a round of many
// lines costs one write. Through the same stream, they keep their order with
// everything else the process writes to standard output.

#include <iostream>
#include <string_view>

namespace plugin_log {

// One line: what is streamed into it, then a line feed.
class Line {
public:
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line() { std::cout.put('\n'); }

    template <typename T>
    Line& operator<<(const T& value)
    {
        std::cout << value;
        return *this;
    }
};

// A line made beforehand, ending in its line feed: one write instead of one
// for the text and one for the feed.
inline void write_line(std::string_view line)
{
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Flushes the lines written when it goes out of scope, also when an error
// leaves it.
class FlushOnReturn {
public:
    FlushOnReturn() = default;
    FlushOnReturn(const FlushOnReturn&) = delete;
    FlushOnReturn& operator=(const FlushOnReturn&) = delete;
    ~FlushOnReturn() { std::cout.flush(); }
};

}  // namespace plugin_log
