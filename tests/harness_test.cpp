// The tests' own lines: their pseudo-terminals are out of reach of every
// other program on the machine, and a measurement over a paced bus reports
// a fault, and sets aside only what a late bus spoiled.
#include "null_modem.h"
#include "tools/support/paced_attempts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The program that started the test is one outside it: /dev/pts/N as that
// program sees it is /proc/PID/root/dev/pts/N from here.
TEST(TestLines, pseudo_terminals_are_out_of_other_programs_reach)
{
    // Another user's programs cannot open this user's terminals anyway;
    // the instance of our own, against root's and this user's, needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "a devpts instance of the tests' own needs root";
    const std::string outside_root = "/proc/" + std::to_string(getppid()) + "/root";
    struct stat outside_pts {};
    if (stat((outside_root + "/dev/pts").c_str(), &outside_pts) != 0)
        GTEST_SKIP() << "the starting program's files are out of this user's sight";
    const NullModem cable;
    for (const std::string& end : {cable.first(), cable.second()}) {
        SCOPED_TRACE(end);
        struct stat ours {};
        ASSERT_EQ(stat(end.c_str(), &ours), 0);
        struct stat outside {};
        const bool reached = stat((outside_root + end).c_str(), &outside) == 0 &&
                             outside.st_dev == ours.st_dev && outside.st_ino == ours.st_ino;
        EXPECT_FALSE(reached) << "another program opens " << end << " by its path";
    }
}

// A request on the bus and a unit's answer `late` after its turn-round,
// handed over by hand.
void exchange_on(const PacedBus& bus, const PacedBus::Settings& settings,
                 std::chrono::milliseconds late)
{
    const int master = open(bus.master_end().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int unit = open(bus.unit_end().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const auto take = [](int fd, std::size_t bytes) {
        char got[16];
        for (std::size_t taken = 0; taken < bytes;) {
            pollfd ready{fd, POLLIN, 0};
            ASSERT_EQ(poll(&ready, 1, 10000), 1) << "nothing came through the bus";
            const ssize_t length = read(fd, got, sizeof got);
            ASSERT_GT(length, 0);
            taken += static_cast<std::size_t>(length);
        }
    };
    ASSERT_EQ(write(master, "\x01\x03\x00\x00\x00\x01\x84\x0a", 8), 8);
    take(unit, 8);
    std::this_thread::sleep_for(settings.answer_delay + late);
    ASSERT_EQ(write(unit, "\x01\x03\x02\x00\x07", 5), 5);
    take(master, 5);
    close(master);
    close(unit);
}

TEST(TestLines, a_measurement_reports_a_fault_and_sets_aside_what_a_late_bus_spoiled)
{
    const struct {
        const char* name;
        std::chrono::milliseconds unit_late;
        bool fault;  // the attempt fails every time
        PacedBus::Clock::duration tolerance;
        int attempts;
        bool failed;
        bool skipped;
    } cases[] = {
        {"a pass counts at once", 0ms, false, pace_tolerance, 1, false, false},
        {"a fault on a bus within its tolerance is reported", 0ms, true, 1h, 1, true, false},
        {"a fault on a bus late each time is not measured", 100ms, true, pace_tolerance, 3, false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacedBus::Settings settings;
        settings.baud = 19200;
        int attempts = 0;
        testing::TestPartResultArray results;
        {
            const testing::ScopedFakeTestPartResultReporter intercept(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            measure_keeping_pace(
                settings,
                [&](PacedBus& bus) {
                    ++attempts;
                    exchange_on(bus, settings, c.unit_late);
                    EXPECT_FALSE(c.fault) << "the fault";
                },
                3, c.tolerance);
        }
        EXPECT_EQ(attempts, c.attempts);
        bool failed = false;
        bool skipped = false;
        for (int i = 0; i < results.size(); ++i) {
            failed = failed || results.GetTestPartResult(i).failed();
            skipped = skipped || results.GetTestPartResult(i).skipped();
        }
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(skipped, c.skipped);
    }
}

}  // namespace
