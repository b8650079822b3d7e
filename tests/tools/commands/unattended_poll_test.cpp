// poll left to run on its own: a line that goes and comes back, and a
// service that tells systemd it is ready and alive.
#include "background_tool.h"
#include "pluggable_cable.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class UnattendedPoll : public ToolTest {
protected:
    // Checks the record of a poll whose line went down and came back: "line"
    // events down then up, rounds after it complete again, and a snapshot (a
    // published image) only from a completed round, never from a failed one.
    void expect_line_came_back(const std::string& ndjson)
    {
        const std::vector<Json::Value> events = read_ndjson(ndjson);
        const std::vector<std::string> names = events_of(events);
        const auto down = std::find(names.begin(), names.end(), "line:down");
        ASSERT_NE(down, names.end());
        const auto up = std::find(down, names.end(), "line:up");
        ASSERT_NE(up, names.end());
        EXPECT_EQ(std::count(names.begin(), names.end(), "line:down"), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "line:up"), 1);
        // Nothing is tried while the line is down.
        EXPECT_EQ(up - down, 1);
        bool completed_after = false;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i]["event"] != "round")
                continue;
            const bool complete = events[i]["complete"].asBool();
            EXPECT_EQ(i > 0 && events[i - 1]["event"] == "snapshot", complete) << i;
            EXPECT_EQ(i > 1 && events[i - 2]["event"] == "SaveDeviceHistory", complete) << i;
            completed_after = completed_after || (complete && i > std::size_t(up - names.begin()));
        }
        EXPECT_TRUE(completed_after);
        for (const Json::Value& event : events) {
            if (event["event"] == "snapshot") {
                EXPECT_EQ(event["snapshot"]["开关机"], "开机");
            }
        }
    }

    // Waits until the poll tells of the line being up again and of a
    // completed round after that: up to 30 s, as a loaded machine may take
    // a few failed rounds of stale requests on a re-plugged line to get there.
    static void wait_for_rounds_after_line_up(BackgroundTool& poll, const std::string& line_up)
    {
        const std::size_t up = poll.wait_for(line_up).find(line_up);
        for (int tries = 0; tries < 600; ++tries) {
            if (!completed_rounds(poll.output().substr(up)).empty())
                return;
            usleep(50000);
        }
        ADD_FAILURE() << "no round after the line came back:\n" << poll.output();
    }
};

TEST_F(UnattendedPoll, tcp_unit_killed_and_restarted_on_its_port_is_polled_again)
{
    auto unit = std::make_unique<BackgroundUnit>(dir());
    const std::string address = unit->address();
    BackgroundTool poll({"poll", "--tcp", address, "--interval", "0.2", "--timeout-ms", "300",
                         "--out", path("events.ndjson")},
                        path("poll.log"));
    poll.wait_for_round(2);
    unit.reset();  // SIGKILL
    poll.wait_for("tundrel-host: line down: tcp " + address + ": ");

    BackgroundTool restarted({"simulate", "--tcp", address}, path("unit2.log"));
    restarted.wait_for("; Ctrl-C stops it");
    wait_for_rounds_after_line_up(poll, "tundrel-host: line up: tcp " + address + "\n");
    EXPECT_EQ(poll.stop(SIGINT), 130);
    expect_line_came_back(path("events.ndjson"));
}

TEST_F(UnattendedPoll, serial_adapter_unplugged_and_plugged_back_is_polled_again)
{
    PluggableCable cable(dir());
    auto unit = std::make_unique<BackgroundTool>(
        std::vector<std::string>{"simulate", "--rtu", cable.unit_end()}, path("unit.log"));
    unit->wait_for("; Ctrl-C stops it");
    BackgroundTool poll({"poll", "--rtu", cable.poll_end(), "--interval", "0.2", "--timeout-ms",
                         "300", "--out", path("events.ndjson")},
                        path("poll.log"));
    poll.wait_for_round(2);
    unit.reset();
    cable.unplug();
    poll.wait_for("tundrel-host: line down: rtu " + cable.poll_end() + " 9600 8N1: ");

    cable.plug();
    unit = std::make_unique<BackgroundTool>(
        std::vector<std::string>{"simulate", "--rtu", cable.unit_end()}, path("unit2.log"));
    unit->wait_for("; Ctrl-C stops it");
    wait_for_rounds_after_line_up(poll, "tundrel-host: line up: rtu " + cable.poll_end());
    EXPECT_EQ(poll.stop(SIGTERM), 143);
    expect_line_came_back(path("events.ndjson"));
}

// The socket systemd hands a Type=notify service in NOTIFY_SOCKET, read as
// systemd reads it, at once: a sender blocks once a few messages wait.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        reader_ = std::thread([this] {
            char message[4096];
            while (!done_) {
                pollfd in{socket_, POLLIN, 0};
                if (::poll(&in, 1, 20) <= 0)
                    continue;
                const ssize_t n = recv(socket_, message, sizeof message, 0);
                std::lock_guard<std::mutex> lock(mutex_);
                if (n > 0)
                    messages_.emplace_back(message, static_cast<std::size_t>(n));
            }
        });
    }
    ~NotifySocket()
    {
        done_ = true;
        reader_.join();
        close(socket_);
    }

    std::vector<std::string> messages() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    int socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::thread reader_;
};

TEST_F(UnattendedPoll, tells_systemd_it_is_ready_once_polling_starts_and_alive_through_a_slow_round)
{
    NotifySocket systemd(path("notify"));
    // As systemd starts the service: watchdog every 0.6 s, fed twice as often.
    setenv("NOTIFY_SOCKET", path("notify").c_str(), 1);
    setenv("WATCHDOG_USEC", "600000", 1);
    // Every answer of the first round 400 ms late: about 4 s of a slow unit,
    // which is progress, not a stuck loop.
    BackgroundTool poll({"poll", "--interval", "1", "--timeout-ms", "2000", "--delay",
                         "400:requests:1,2,3,4,5,6,7,8,9,10"},
                        path("poll.log"));
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    poll.wait_for_round(2);
    EXPECT_EQ(poll.stop(SIGINT), 130);

    const std::vector<std::string> messages = systemd.messages();
    const auto ready = std::find(messages.begin(), messages.end(), "READY=1");
    // The status systemd shows is the round's line.
    const auto status_of = [](int round) {
        return [round](const std::string& m) { return m.compare(0, 7, "STATUS=") == 0 && completed_round(m, round); };
    };
    const auto round_1 = std::find_if(messages.begin(), messages.end(), status_of(1));
    ASSERT_NE(round_1, messages.end()) << ::testing::PrintToString(messages);
    // Ready before the first round ended, once.
    EXPECT_LT(ready, round_1) << ::testing::PrintToString(messages);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "READY=1"), 1);
    // Fed during the slow round: several periods passed in it.
    EXPECT_GE(std::count(ready, round_1, "WATCHDOG=1"), 3) << ::testing::PrintToString(messages);
    EXPECT_NE(std::find_if(messages.begin(), messages.end(), status_of(2)),
              messages.end());
}

}  // namespace
