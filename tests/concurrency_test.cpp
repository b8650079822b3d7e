#include "device_fixture.h"

#include <json/reader.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Concurrency = DeviceTest;

// The host may ask for the snapshot text on its own thread while replies
// complete rounds on another; every text must be one whole document.
TEST_F(Concurrency, snapshot_text_while_rounds_complete)
{
    UnitImage even = UnitImage::all_distinct();
    UnitImage odd;
    odd.set_input_bit(0, 1);
    run_round(odd);

    std::atomic<bool> rounds_done{false};
    testing::internal::CaptureStdout();
    std::thread reader([&] {
        std::vector<char> out(100000);
        Json::Reader json;
        for (int text = 0; text < 10 || !rounds_done.load(); ++text) {
            int outsize = 0;
            ASSERT_EQ(device->DeviceIoControl(801, nullptr, 0, out.data(),
                                              static_cast<int>(out.size()), outsize),
                      0);
            Json::Value parsed;
            ASSERT_TRUE(json.parse(out.data(), out.data() + outsize, parsed));
            ASSERT_EQ(parsed.size(), 430u);
            ASSERT_EQ(parsed["AlertArray"].size(), 166u);
        }
    });
    for (int round = 0; round < 300; ++round) {
        test_clock::advance(1);
        run_round(round % 2 == 0 ? even : odd);
    }
    rounds_done.store(true);
    reader.join();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(device->snapshot["防浪涌脱扣报警"], "告警");
}

// ---- calls back from the host ------------------------------------------

// Rules of every mode, each of which reports in the rounds below.
void configure_rules(Tundrel& device, int mode)
{
    device.b_mode_ = mode;
    device.analog_rule_map["回风温度当前值"] = {"1113567829", "回风温度"};
    device.ao_settings["1113567829"].abs_enabled = true;
    device.alarm_id_map["火警故障"] = "0100002";
    device.alarm_id_map["回风温度当前值_1"] = "A1,upper";
    device.alarm_levels["A1"] = 2;
    device.alarm_thresholds["A1"] = 25;
    device.alarm_id_map["回风湿度当前值_1"] = "A2,lower";
    device.alarm_levels["A2"] = 1;
    device.alarm_thresholds["A2"] = 50;
    device.up_threshold_map["回风温度当前值"] = {"X001", 30, 28, false, 1};
    device.low_threshold_map["回风温度当前值"] = {"X002", 24, 26, false, 1};
}

std::vector<UnitImage> rounds_of_changing_values()
{
    std::vector<UnitImage> rounds(3);
    const std::uint16_t tenths[] = {235, 315, 275};
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        rounds[i].set_input(7, tenths[i]);
        rounds[i].set_input_bit(1, static_cast<unsigned char>(i % 2));
    }
    return rounds;
}

// Asks the device for everything the host may ask from inside a call the
// device makes into it. A signal query takes the serial exchange over, so it
// is left out where the device has a request of its own outstanding.
int ask_everything(Tundrel& device, bool with_queries)
{
    int answered = 0;
    try {
        device.Get_Value(1, "回风温度当前值");
    } catch (const std::out_of_range&) {
        ++answered;
    }
    std::vector<char> out(100000);
    for (int code : {801, 803}) {
        int outsize = 0;
        answered += device.DeviceIoControl(code, nullptr, 0, out.data(),
                                           static_cast<int>(out.size()), outsize) == 0;
    }
    if (with_queries) {
        const std::string body = R"({"signal_id": "回风温度当前值"})";
        for (int code : {310, 320}) {
            int outsize = 0;
            answered += device.DeviceIoControl(code, body.data(), static_cast<int>(body.size()),
                                               out.data(), static_cast<int>(out.size()),
                                               outsize) == 0;
        }
    }
    return answered;
}

// Ends the test program when the guarded code has not returned within a
// minute: a deadlock would otherwise hang the suite.
class DeadlockGuard {
public:
    DeadlockGuard()
        : watchdog_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_cv_.wait_for(lock, std::chrono::minutes(1), [this] { return done_; })) {
                  std::fprintf(stderr, "deadlock: the device did not return to the host\n");
                  std::_Exit(1);
              }
          })
    {
    }
    ~DeadlockGuard()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        watchdog_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread watchdog_;
};

class CallsBack : public DeviceTest {
protected:
    struct Outcome {
        // The reports of the rules and those of the alarm points, each in
        // the order made.
        std::vector<hostrt::Call> rule_reports;
        std::vector<hostrt::Call> alarm_reports;
        // "round: what()" of each error that left a round.
        std::vector<std::string> errors;
        // The number of rule reports made before each round.
        std::vector<std::size_t> round_starts;
    };

    // Runs a round of each unit in a rule mode. `inside` is called as each
    // rule report is made, with its number in the run, before the report's
    // arguments are read: it may call back into the device or throw.
    // `between` is called after each round with the round's number.
    Outcome run_rounds(int mode, const std::vector<UnitImage>& units,
                       const std::function<void(std::size_t)>& inside,
                       const std::function<void(std::size_t)>& between = {})
    {
        test_clock::install();
        device = std::make_unique<Tundrel>();
        configure_rules(*device, mode);
        Outcome outcome;
        hostrt::set_view_listener(*device, [&](const hostrt::CallView& call) {
            const std::string_view name = call.name;
            if (mode == 1 && name == "CheckThresholdBool") {
                outcome.alarm_reports.push_back(hostrt::call_of(call));
                return;
            }
            if (name != "CheckThreshold" && name != "CheckAOReport" && name != "CheckThresholdBool")
                return;
            const std::size_t number = outcome.rule_reports.size();
            outcome.rule_reports.emplace_back();
            try {
                inside(number);
            } catch (...) {
                outcome.rule_reports[number] = hostrt::call_of(call);
                throw;
            }
            outcome.rule_reports[number] = hostrt::call_of(call);
        });
        testing::internal::CaptureStdout();
        {
            const DeadlockGuard guard;
            for (std::size_t round = 0; round < units.size(); ++round) {
                outcome.round_starts.push_back(outcome.rule_reports.size());
                test_clock::advance(1);
                try {
                    run_round(units[round]);
                } catch (const std::exception& error) {
                    outcome.errors.push_back(std::to_string(round) + ": " + error.what());
                }
                if (between)
                    between(round);
            }
        }
        testing::internal::GetCapturedStdout();
        hostrt::set_view_listener(*device, nullptr);
        return outcome;
    }

    static void expect_same_reports(const std::vector<hostrt::Call>& got,
                                    const std::vector<hostrt::Call>& expected)
    {
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].name, expected[i].name);
            EXPECT_EQ(got[i].args, expected[i].args);
        }
    }
};

// The host may call back from inside every call the device makes into it,
// on the same thread; the device's own calls keep their order and arguments.
TEST_F(CallsBack, from_inside_every_call_in_every_rule_mode)
{
    const std::vector<UnitImage> rounds = rounds_of_changing_values();
    for (int mode : {1, 2, 3, 5}) {
        SCOPED_TRACE(mode);
        auto run = [&](bool call_back) {
            test_clock::install();
            device = std::make_unique<Tundrel>();
            configure_rules(*device, mode);
            std::vector<hostrt::Call> own;
            bool inside = false;
            Tundrel& target = *device;
            hostrt::set_listener(*device, [&](const hostrt::Call& call) {
                if (inside)
                    return;
                own.push_back(call);
                if (!call_back)
                    return;
                inside = true;
                const bool request = call.name.rfind("modbus_", 0) == 0;
                const int expected = request ? 3 : 5;
                EXPECT_EQ(ask_everything(target, !request), expected) << call.name;
                inside = false;
            });
            testing::internal::CaptureStdout();
            {
                const DeadlockGuard guard;
                for (const UnitImage& unit : rounds) {
                    test_clock::advance(1);
                    run_round(unit);
                }
            }
            testing::internal::GetCapturedStdout();
            hostrt::set_listener(*device, nullptr);
            return own;
        };
        const std::vector<hostrt::Call> plain = run(false);
        const std::vector<hostrt::Call> called_back = run(true);
        ASSERT_EQ(called_back.size(), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) {
            SCOPED_TRACE(plain[i].name);
            EXPECT_EQ(called_back[i].name, plain[i].name);
            EXPECT_EQ(called_back[i].args, plain[i].args);
            EXPECT_EQ(called_back[i].bytes, plain[i].bytes);
        }
        std::set<std::string> names;
        for (const hostrt::Call& call : plain)
            names.insert(call.name);
        const std::set<std::string> reports = {"CheckThreshold", "CheckAOReport",
                                               "CheckThresholdBool"};
        std::vector<std::string> missing;
        std::set_difference(reports.begin(), reports.end(), names.begin(), names.end(),
                            std::back_inserter(missing));
        using Names = std::vector<std::string>;
        const Names expected_missing = mode == 1   ? Names{}
                                       : mode == 2 ? Names(reports.begin(), reports.end())
                                                   : Names{"CheckAOReport", "CheckThreshold"};
        EXPECT_EQ(missing, expected_missing);
    }
}

// A reload of the settings from inside a rule report, which empties the
// limit tables, leaves the rest of the round's reports as they were (the
// kept reports point into the tables).
TEST_F(CallsBack, reload_from_inside_a_report)
{
    const std::vector<UnitImage> rounds = rounds_of_changing_values();
    for (int mode : {1, 3, 5}) {
        SCOPED_TRACE(mode);
        auto run = [&](bool reload) {
            test_clock::install();
            device = std::make_unique<Tundrel>();
            configure_rules(*device, mode);
            device->low_threshold_map["回风温度当前值"] = {"X003", 20, 22, false, 2};
            Json::Value settings(Json::objectValue);
            settings["appSetting"]["b_mode"] = mode;
            settings["thresholdSetting"] = Json::Value(Json::objectValue);
            // Mode 1 reports its alarm points before its rules.
            const std::string first_rule_report = mode == 1 ? "CheckThreshold" : "CheckThresholdBool";
            std::vector<hostrt::Call> reports;
            Tundrel& target = *device;
            hostrt::set_listener(*device, [&](const hostrt::Call& call) {
                if (call.name.rfind("Check", 0) != 0)
                    return;
                reports.push_back(call);
                if (reload && call.name == first_rule_report) {
                    reload = false;
                    target.InitSetting(settings);
                }
            });
            testing::internal::CaptureStdout();
            test_clock::advance(1);
            run_round(rounds[0]);
            testing::internal::GetCapturedStdout();
            hostrt::set_listener(*device, nullptr);
            return reports;
        };
        const std::vector<hostrt::Call> plain = run(false);
        const std::vector<hostrt::Call> reloaded = run(true);
        ASSERT_EQ(reloaded.size(), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(reloaded[i].name, plain[i].name);
            EXPECT_EQ(reloaded[i].args, plain[i].args);
        }
    }
}

// Seconds since the epoch that rounds move on while another thread reads them.
std::atomic<std::int64_t> shared_seconds{1709626029};

// Value queries, snapshot requests and signal queries from another thread
// while rounds complete and report in every rule mode. A signal query takes
// the serial exchange over, so a round goes only as far as its requests are
// still answered.
TEST_F(CallsBack, from_another_thread_in_every_rule_mode)
{
    const auto local_now = [] {
        return boost::posix_time::from_time_t(static_cast<std::time_t>(shared_seconds.load()));
    };
    tundrel_clock::set_source({local_now, [] { return shared_seconds.load(); }});
    const std::vector<UnitImage> rounds = rounds_of_changing_values();
    for (int mode : {1, 2, 3, 5}) {
        SCOPED_TRACE(mode);
        device = std::make_unique<Tundrel>();
        configure_rules(*device, mode);
        std::atomic<bool> rounds_done{false};
        testing::internal::CaptureStdout();
        {
            const DeadlockGuard guard;
            std::thread asker([&] {
                for (int ask = 0; ask < 10 || !rounds_done.load(); ++ask)
                    ask_everything(*device, ask % 20 == 0);
            });
            for (int round = 0; round < 60; ++round) {
                ++shared_seconds;
                device->RefreshStatus();
                while (hostrt::pending_request(*device).kind != hostrt::Request::none)
                    answer(rounds[static_cast<std::size_t>(round) % rounds.size()]);
            }
            rounds_done.store(true);
            asker.join();
        }
        testing::internal::GetCapturedStdout();
    }
}

// A report the host fails does not cost the reports after it: the rules'
// state has moved on for all of them. The first error still reaches the
// host, once the round's reports are made.
TEST_F(CallsBack, a_failing_report_loses_none_after_it)
{
    const std::vector<UnitImage> units = rounds_of_changing_values();
    for (int mode : {1, 3, 5}) {
        SCOPED_TRACE(mode);
        const Outcome plain = run_rounds(mode, units, [](std::size_t) {});
        ASSERT_GE(plain.round_starts[2] - plain.round_starts[1], 2u);
        const std::size_t first = plain.round_starts[1];
        const Outcome failing = run_rounds(mode, units, [&](std::size_t report) {
            if (report == first || report == first + 1)
                throw std::runtime_error("host failed report " + std::to_string(report));
        });
        expect_same_reports(failing.rule_reports, plain.rule_reports);
        expect_same_reports(failing.alarm_reports, plain.alarm_reports);
        EXPECT_EQ(failing.errors,
                  std::vector<std::string>{"1: host failed report " + std::to_string(first)});
    }
}

// A round the host completes from inside a report, on the same thread or on
// another while it waits, is reported after the reports of the round it
// interrupted, as if it had come after it: nothing lost, nothing twice, and
// the interrupted reports' texts intact.
TEST_F(CallsBack, a_round_completed_inside_a_report_follows_it)
{
    const std::vector<UnitImage> units = rounds_of_changing_values();
    const UnitImage& inner = units[1];
    const std::vector<UnitImage> outer = {units[0], units[2]};
    const auto from_cache = [&] {
        EXPECT_TRUE(
            device->LoadFromCache(inner.bytes.data(), static_cast<int>(inner.bytes.size())));
    };
    const Json::Value settings(Json::objectValue);
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"a cached image", from_cache},
        {"poll replies", [&] { run_round(inner); }},
        {"re-initialised, then a cached image",
         [&] {
             device->InitSetting(settings);
             from_cache();
         }},
        // The inner round's reports wait on the tables of the first reload.
        {"re-initialised around a cached image",
         [&] {
             device->InitSetting(settings);
             from_cache();
             device->InitSetting(settings);
         }},
        {"a cached image on another thread", [&] { std::thread(from_cache).join(); }},
    };
    for (int mode : {1, 3, 5})
        for (const auto& [name, host_round] : cases) {
            SCOPED_TRACE(std::to_string(mode) + ", " + name);
            const Outcome plain = run_rounds(
                mode, outer, [](std::size_t) {},
                [&](std::size_t round) {
                    if (round == 0)
                        host_round();
                });
            const Outcome nested = run_rounds(mode, outer, [&](std::size_t report) {
                if (report == 0)
                    host_round();
            });
            ASSERT_GT(plain.round_starts[1], 0u);
            expect_same_reports(nested.rule_reports, plain.rule_reports);
            expect_same_reports(nested.alarm_reports, plain.alarm_reports);
            EXPECT_EQ(nested.errors, plain.errors);
        }
}

}  // namespace
