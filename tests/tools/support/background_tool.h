#pragma once
// Runs tundrel-host in the background (a simulated unit, a poll that is to
// be interrupted) while a test runs it again in the foreground.

#include <chrono>
#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

// The signals that stop tundrel-host, whatever it runs, and the exit status
// each ends it with.
struct StopSignal {
    int signal;
    int status;
};
inline constexpr StopSignal stop_signals[] = {{SIGINT, 130}, {SIGTERM, 143}};

class BackgroundTool {
public:
    // Starts it (under the emulator when cross-built), standard output and
    // standard error going to output_path.
    BackgroundTool(const std::vector<std::string>& args, std::string output_path);
    // Kills it if it still runs.
    ~BackgroundTool();
    BackgroundTool(const BackgroundTool&) = delete;
    BackgroundTool& operator=(const BackgroundTool&) = delete;

    // Its output once it holds text; fails the test and returns what there
    // is when that takes longer than the limit or the program ends first.
    std::string wait_for(const std::string& text,
                         std::chrono::seconds limit = std::chrono::seconds(60));
    // The same, once it told the round complete, of the unit or of any.
    std::string wait_for_round(int round, const std::string& unit = "",
                               std::chrono::seconds limit = std::chrono::seconds(60));
    // Sends the signal and returns the exit status, or -1 when it did not
    // exit normally within the limit.
    int stop(int signal = SIGINT, std::chrono::seconds limit = std::chrono::seconds(60));
    std::string output() const;
    pid_t pid() const { return pid_; }
    // The processor time it has used so far, user and system, in seconds.
    double cpu_seconds() const;

private:
    template <typename Seen>
    std::string wait_until(Seen seen, const std::string& what, std::chrono::seconds limit);

    std::string output_path_;
    pid_t pid_ = -1;
};

// A simulated unit served by `tundrel-host simulate` on a free loopback port.
class BackgroundUnit {
public:
    explicit BackgroundUnit(const std::string& dir, std::vector<std::string> unit_options = {});
    // "127.0.0.1:PORT", for --tcp.
    const std::string& address() const { return address_; }
    BackgroundTool& tool() { return tool_; }

private:
    BackgroundTool tool_;
    std::string address_;
};
