// poll against a unit that never stops sending: every exchange still ends
// within its time-out, so SIGTERM stops poll within one time-out.
#include "background_tool.h"
#include "tool_runner.h"
#include "tests/loopback_port.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Answers every connection with an endless stream of well-formed frames of
// another transaction, which a line that waited for silence would read for ever.
class FloodingUnit {
public:
    FloodingUnit()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port = bind_loopback(listener_);
        listen(listener_, 4);
        thread_ = std::thread([this] { flood(); });
    }
    ~FloodingUnit()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    int port = 0;

private:
    void flood()
    {
        // Transaction 0xFFFF, unit 1, an exception answer: 9 bytes each.
        const std::uint8_t frame[] = {0xFF, 0xFF, 0, 0, 0, 3, 1, 0x81, 4};
        std::vector<std::uint8_t> burst;
        for (int i = 0; i < 100; ++i)
            burst.insert(burst.end(), std::begin(frame), std::end(frame));
        std::vector<int> masters;
        while (!stop_) {
            pollfd incoming{listener_, POLLIN, 0};
            if (poll(&incoming, 1, 1) > 0)
                masters.push_back(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            for (const int master : masters)
                send(master, burst.data(), burst.size(), MSG_NOSIGNAL);
        }
        for (const int master : masters)
            close(master);
    }

    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class FloodedPoll : public ToolTest {};

TEST_F(FloodedPoll, sigterm_stops_poll_within_one_time_out)
{
    FloodingUnit unit;
    BackgroundTool poll({"poll", "--tcp", "127.0.0.1:" + std::to_string(unit.port), "--interval",
                         "0", "--timeout-ms", "1000"},
                        path("poll.log"));
    poll.wait_for("round 1: failed at block 1 (coils 1-741) after ");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(poll.stop(SIGTERM), 143);
    const auto took = std::chrono::steady_clock::now() - asked;
    std::printf("poll under a flood, --timeout-ms 1000: stopped %lld ms after SIGTERM\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // One time-out, and room for a loaded machine to schedule the exit.
    EXPECT_LT(took, std::chrono::milliseconds(2000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_NE(poll.output().find("Invalid data: an answer with transaction id 65535, not "),
              std::string::npos)
        << poll.output();
}

}  // namespace
