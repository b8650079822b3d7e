// poll left to run on its own: a line that goes and comes back, and the
// history of rounds it keeps.
#include "background_tool.h"
#include "tool_runner.h"

#include "tests/null_modem.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> events_of(const std::vector<Json::Value>& events)
{
    std::vector<std::string> names;
    for (const Json::Value& event : events)
        names.push_back(event["event"].asString() +
                        (event["event"] == "line" ? ":" + event["state"].asString() : ""));
    return names;
}

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* listing = opendir(dir.c_str())) {
        while (const dirent64* entry = readdir64(listing))  // 32-bit safe
            if (entry->d_name[0] != '.' || entry->d_name[1] > '.')
                names.push_back(entry->d_name);
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

long long size_of(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? static_cast<long long>(file.tellg()) : -1;
}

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

// A pseudo-terminal pair reached through fixed names, as a USB adapter is
// through its device name: it can go away and come back under the same name.
class PluggableCable {
public:
    explicit PluggableCable(std::string dir) : unit_end_(dir + "/unit-tty"), poll_end_(dir + "/poll-tty")
    {
        plug();
    }
    void plug()
    {
        cable_ = std::make_unique<NullModem>();
        EXPECT_EQ(symlink(cable_->first().c_str(), unit_end_.c_str()), 0);
        EXPECT_EQ(symlink(cable_->second().c_str(), poll_end_.c_str()), 0);
    }
    void unplug()
    {
        unlink(unit_end_.c_str());
        unlink(poll_end_.c_str());
        cable_.reset();
    }
    const std::string& unit_end() const { return unit_end_; }
    const std::string& poll_end() const { return poll_end_; }

private:
    std::string unit_end_;
    std::string poll_end_;
    std::unique_ptr<NullModem> cable_;
};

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

// A line with many units, lost for longer than their interval and back:
// down once and up once, and from there on every unit's first round
// completes (no stale round of the outage tears the line down again), and
// no unit is said to have lost rounds to a busy line.
class LostLine : public UnattendedPoll {
protected:
    std::string site_of(const std::string& line, int count, double interval) const
    {
        std::string text = "interval: " + std::to_string(interval) + "\nlines:\n  - " + line +
                           "\n    timeout-ms: 2000\n    units:\n";
        for (int i = 1; i <= count; ++i)
            text += "      - {name: u" + std::to_string(i) + ", slave: " + std::to_string(i) + ", data-id: " +
                    std::to_string(i) + "}\n";
        return write_file("site.yaml", text);
    }

    void expect_back_at_once(BackgroundTool& poll, const std::string& line_up, int count)
    {
        const std::size_t up = poll.wait_for(line_up).find(line_up);
        for (int i = 1; i <= count; ++i)
            poll.wait_for("u" + std::to_string(i) + ": round ");
        for (int tries = 0; tries < 1200; ++tries) {
            const std::string said = poll.output();
            int done = 0;
            for (int i = 1; i <= count; ++i)
                done += said.find("u" + std::to_string(i) + ": round ", up) != std::string::npos;
            if (done == count)
                break;
            usleep(50000);
        }
        EXPECT_EQ(poll.stop(SIGINT), 130);
        const std::string said = poll.output();
        EXPECT_EQ(count_of(said, "line down: "), 1u) << said;
        EXPECT_EQ(count_of(said, "line up: "), 1u) << said;
        EXPECT_FALSE(holds(said, "over-subscribed")) << said;
        EXPECT_FALSE(holds(said, "unreachable")) << said;
        const std::vector<Json::Value> events = read_ndjson(path("events.ndjson"));
        const std::vector<std::string> names = events_of(events);
        EXPECT_EQ(std::count(names.begin(), names.end(), "line:down"), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "line:up"), 1);
        const auto up_at = std::find(names.begin(), names.end(), "line:up") - names.begin();
        std::set<std::string> seen;
        for (std::size_t i = static_cast<std::size_t>(up_at); i < events.size(); ++i)
            if (events[i]["event"] == "round" && !events[i].isMember("stopped") &&
                seen.insert(events[i]["unit"].asString()).second) {
                EXPECT_TRUE(events[i]["complete"].asBool()) << events[i].toStyledString();
            }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(count));
        // Every line of a site's recording names its unit, but the line's own.
        for (const Json::Value& event : events)
            EXPECT_TRUE(event.isMember("unit") != (event["event"] == "line")) << event.toStyledString();
    }
};

TEST_F(LostLine, over_tcp_every_unit_is_back_in_one_step)
{
    auto unit = std::make_unique<BackgroundUnit>(dir(), std::vector<std::string>{"--slaves", "1-6"});
    const std::string address = unit->address();
    BackgroundTool poll({"poll", "--config", site_of("tcp: " + address, 6, 1.5), "--out", path("events.ndjson")},
                        path("poll.log"));
    poll.wait_for_round(1, "u6");
    unit.reset();  // SIGKILL
    poll.wait_for("tundrel-host: line down: tcp " + address + ": ");
    sleep(3);  // longer than the interval: steps pass while the line is down
    BackgroundTool restarted({"simulate", "--tcp", address, "--slaves", "1-6"}, path("unit2.log"));
    restarted.wait_for("; Ctrl-C stops it");
    expect_back_at_once(poll, "tundrel-host: line up: tcp " + address + "\n", 6);
}

TEST_F(LostLine, over_a_serial_line_every_unit_is_back_in_one_step)
{
    PluggableCable cable(dir());
    auto unit = std::make_unique<BackgroundTool>(
        std::vector<std::string>{"simulate", "--rtu", cable.unit_end(), "--slaves", "1-3"}, path("unit.log"));
    unit->wait_for("; Ctrl-C stops it");
    BackgroundTool poll({"poll", "--config", site_of("rtu: " + cable.poll_end(), 3, 2), "--out",
                         path("events.ndjson")},
                        path("poll.log"));
    poll.wait_for_round(1, "u3");
    unit.reset();
    cable.unplug();
    poll.wait_for("tundrel-host: line down: rtu " + cable.poll_end() + " 9600 8N1: ");
    sleep(3);
    cable.plug();
    unit = std::make_unique<BackgroundTool>(
        std::vector<std::string>{"simulate", "--rtu", cable.unit_end(), "--slaves", "1-3"}, path("unit2.log"));
    unit->wait_for("; Ctrl-C stops it");
    expect_back_at_once(poll, "tundrel-host: line up: rtu " + cable.poll_end(), 3);
}

TEST_F(UnattendedPoll, line_missing_at_the_start_is_waited_for_with_growing_pauses)
{
    // Nothing listens on the port until the third attempt: after 1 s and 2 s.
    BackgroundUnit probe(dir());
    const std::string address = probe.address();
    probe.tool().stop(SIGKILL);
    BackgroundTool poll({"poll", "--tcp", address, "--interval", "0.2", "--out",
                         path("events.ndjson")},
                        path("poll.log"));
    poll.wait_for("tundrel-host: line down: tcp " + address + ": Connection refused\n");
    const auto down = std::chrono::steady_clock::now();
    sleep(2);
    BackgroundTool unit({"simulate", "--tcp", address}, path("unit2.log"));
    unit.wait_for("; Ctrl-C stops it");
    poll.wait_for("line up");
    const auto waited = std::chrono::steady_clock::now() - down;
    EXPECT_GE(waited, std::chrono::milliseconds(2700));  // 1 s + 2 s, less a tenth each
    poll.wait_for_round(1);
    EXPECT_EQ(poll.stop(SIGINT), 130);
    const std::vector<std::string> names = events_of(read_ndjson(path("events.ndjson")));
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "line:down");
    EXPECT_EQ(std::count(names.begin(), names.end(), "line:up"), 1);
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

TEST_F(UnattendedPoll, history_replayed_gives_the_snapshots_of_the_poll)
{
    // A second apart: the plug-in renders at most once a second.
    const ToolRun run = tool({"poll", "--rounds", "3", "--interval", "1", "--history",
                              path("history"), "--out", path("polled.ndjson")});
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> images = files_in(path("history"));
    ASSERT_EQ(images.size(), 3u);
    std::vector<std::string> args = {"replay", "--out", path("replayed.ndjson")};
    for (const std::string& name : images) {
        EXPECT_EQ(size_of(path("history/" + name)), 2154) << name;
        args.push_back(path("history/" + name));
    }
    const ToolRun replay = tool(args);
    ASSERT_EQ(replay.status, 0) << replay.output;

    std::vector<Json::Value> polled;
    std::vector<Json::Value> replayed;
    for (const Json::Value& event : read_ndjson(path("polled.ndjson")))
        if (event["event"] == "snapshot")
            polled.push_back(event["snapshot"]);
    for (const Json::Value& event : read_ndjson(path("replayed.ndjson")))
        if (event["event"] == "snapshot")
            replayed.push_back(event["snapshot"]);
    ASSERT_EQ(polled.size(), 3u);
    EXPECT_EQ(replayed, polled);
}

TEST_F(UnattendedPoll, one_units_history_replayed_gives_its_part_of_the_sites_recording)
{
    const std::string site = write_file("site.yaml", "lines:\n  - units:\n      - {name: a, slave: 1, data-id: 1}\n"
                                                     "      - {name: b, slave: 2, data-id: 2}\n");
    const ToolRun run = tool({"poll", "--config", site, "--rounds", "2", "--interval", "1", "--history",
                              path("history"), "--out", path("polled.ndjson")});
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> args = {"replay", "--unit", "b", "--data-id", "2", "--out", path("replayed.ndjson")};
    for (const std::string& name : files_in(path("history/b")))
        args.push_back(path("history/b/" + name));
    ASSERT_EQ(args.size(), 9u);
    const ToolRun replay = tool(args);
    ASSERT_EQ(replay.status, 0) << replay.output;

    std::vector<Json::Value> polled;
    for (const Json::Value& event : read_ndjson(path("polled.ndjson")))
        if (event["event"] == "snapshot" && event["unit"] == "b")
            polled.push_back(event);
    std::vector<Json::Value> replayed;
    for (const Json::Value& event : read_ndjson(path("replayed.ndjson"))) {
        EXPECT_EQ(event["unit"], "b") << event.toStyledString();
        if (event["event"] == "snapshot")
            replayed.push_back(event);
    }
    ASSERT_EQ(polled.size(), 2u);
    EXPECT_EQ(replayed, polled);
}

TEST_F(UnattendedPoll, history_keeps_the_newest_images_and_only_its_own_files)
{
    mkdir(path("history").c_str(), 0755);
    write_file("history/notes.txt", "kept");
    write_file("history/.partial-20200101T000000.000Z.img", "cut off");
    write_file("history/20200101T000000.000Z.img", std::string(2154, '\0'));
    const ToolRun run = tool({"poll", "--rounds", "4", "--interval", "0", "--history",
                              path("history"), "--history-keep", "2"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> names = files_in(path("history"));
    ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
    EXPECT_GT(names[0], "20200101T000000.000Z.img");
    EXPECT_GT(names[1], names[0]);
    EXPECT_EQ(names[2], "notes.txt");
    EXPECT_EQ(size_of(path("history/.partial-20200101T000000.000Z.img")), -1);

    const struct {
        std::vector<std::string> args;
        const char* message;
    } wrong[] = {
        {{"--history-keep", "3"}, "--history-keep needs --history"},
        {{"--history", path("h"), "--history-keep", "-1"}, "--history-keep must be 0 (all) or more"},
        {{"--history", path("history/notes.txt/x")}, "cannot make the history directory "},
    };
    for (const auto& c : wrong) {
        std::vector<std::string> args = {"poll", "--rounds", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun refused = tool(args);
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.output.find(c.message), std::string::npos) << refused.output;
    }
}

TEST_F(UnattendedPoll, poll_killed_while_writing_history_leaves_only_whole_images)
{
    int cut_off = 0;  // kills that fell into a write
    for (int kill_round = 0; kill_round < 8; ++kill_round) {
        BackgroundTool poll({"poll", "--interval", "0", "--history", path("history"),
                             "--history-keep", "20"},
                            path("poll.log"));
        poll.wait_for_round(20 + kill_round * 7);
        EXPECT_EQ(poll.stop(SIGKILL), -1);
        const std::vector<std::string> names = files_in(path("history"));
        EXPECT_GE(names.size(), 19u);  // all but the round cut off
        for (const std::string& name : names) {
            if (name.compare(0, 9, ".partial-") == 0)
                ++cut_off;
            else
                EXPECT_EQ(size_of(path("history/" + name)), 2154) << name;
        }
    }
    std::cout << "kills during a write: " << cut_off << " of 8\n";
    // The next start clears what a cut-off write left.
    ASSERT_EQ(tool({"poll", "--rounds", "1", "--history", path("history")}).status, 0);
    for (const std::string& name : files_in(path("history")))
        EXPECT_NE(name.compare(0, 9, ".partial-"), 0) << name;
}

}  // namespace
