/*
 * Starts tundrel-host as a child process whose output goes to a file, and follows it by reading
 * that file again and again. Every wait goes through one polling loop, which also notices when the
 * child has ended. pid_ is the shared state: it is positive while there is a child to signal or
 * reap, and becomes -1 once it has been reaped. The simulated unit builds on this and takes its
 * address from the line the child prints when it is ready.
 */
#include "background_tool.h"

#include "tool_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr auto poll_period = std::chrono::milliseconds(20);

// The command is the emulator's words, if any, and the program's path.
std::vector<std::string> command_words()
{
    std::istringstream command(TUNDREL_HOST_COMMAND);
    return {std::istream_iterator<std::string>(command), std::istream_iterator<std::string>()};
}

}  // namespace

BackgroundTool::BackgroundTool(const std::vector<std::string>& args, std::string output_path)
    : output_path_(std::move(output_path))
{
    std::vector<std::string> words = command_words();
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until the exec.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // Both streams share this one open file and its offset, so they follow each other instead of
    // overwriting. The close-on-exec flag drops the original descriptor in the new program; the
    // copies made by dup2 do not inherit it.
    const int output = open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output == -1)
        throw std::runtime_error("cannot write " + output_path_);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        execvp(argv[0], argv.data());
        // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    close(output);
    if (pid_ == -1)
        throw std::runtime_error("cannot start tundrel-host");
}

BackgroundTool::~BackgroundTool()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string BackgroundTool::output() const
{
    std::ifstream in(output_path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double BackgroundTool::cpu_seconds() const
{
    // /proc/PID/stat: utime and stime are the 14th and 15th fields; the
    // second, the program's name, is in parentheses and may hold spaces.
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searching from the end copes with a name that itself holds a parenthesis. What follows
    // starts at field 3, so the loop drops the 11 fields 3 to 13. With no stat file the text is
    // empty and the result is 0.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int skipped = 3; skipped < 14; ++skipped)
        fields >> field;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string BackgroundTool::wait_for(const std::string& text, std::chrono::seconds limit)
{
    return wait_until([&](const std::string& seen) { return seen.find(text) != std::string::npos; },
                      "\"" + text + "\"", limit);
}

std::string BackgroundTool::wait_for_round(int round, const std::string& unit, std::chrono::seconds limit)
{
    return wait_until([&](const std::string& seen) { return completed_round(seen, round, unit); },
                      "round " + std::to_string(round) + " complete" + (unit.empty() ? "" : " of " + unit), limit);
}

template <typename Seen>
std::string BackgroundTool::wait_until(Seen done, const std::string& what, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string seen = output();
        if (done(seen))
            return seen;
        // A successful waitpid reaps the child, after which the system may reuse its number. pid_
        // is therefore cleared below, so that neither stop nor the destructor signals a stranger.
        const bool ended = pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (ended || std::chrono::steady_clock::now() > deadline) {
            if (ended)
                pid_ = -1;
            ADD_FAILURE() << "no " << what << " from tundrel-host; it wrote:\n" << seen;
            return seen;
        }
        std::this_thread::sleep_for(poll_period);
    }
}

int BackgroundTool::stop(int signal, std::chrono::seconds limit)
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return -1;  // the destructor kills it
        std::this_thread::sleep_for(poll_period);
    }
    pid_ = -1;
    // Death by a signal gives -1. A status such as 130 is seen only when the program catches the
    // signal and exits with it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

BackgroundUnit::BackgroundUnit(const std::string& dir, std::vector<std::string> unit_options)
    : tool_([&] {
          unit_options.insert(unit_options.begin(), {"simulate", "--tcp", "127.0.0.1:0"});
          return unit_options;
      }(), dir + "/unit.log")
{
    const std::string said = tool_.wait_for("; Ctrl-C stops it");
    const std::string before = "listening on tcp ";
    const std::size_t at = said.find(before);
    if (at != std::string::npos)
        address_ = said.substr(at + before.size(), said.find(';', at) - at - before.size());
}
