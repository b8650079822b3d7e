#pragma once
// A measurement over a paced bus counts only while the bus kept its own
// schedule. On a machine whose cores are all busy, the relay or the
// simulated unit may run late, and a round that then times out says nothing
// of the line under test.
#include "paced_bus.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>

// How late the bus may run before a failure is laid to it rather than to
// the code under test. A case measured over the bus leaves the line at
// least twice this much slack, so that what runs late unseen beside the
// relay (the line's own thread, the kernel's pty work) has the rest.
inline constexpr std::chrono::milliseconds pace_tolerance{10};

// Makes a bus with `settings` and runs `attempt` on it (which checks with
// EXPECT_ and ASSERT_) until it passes, or fails while the bus kept pace:
// that failure is reported (`tolerance`: how late it may run and still
// count as keeping pace). A failure while the bus fell behind is set aside
// and the attempt made again on a new bus, `attempts` times in all; when none
// kept pace, the test is skipped as not measured. A fault of the code under
// test fails every attempt, so it never passes.
inline void measure_keeping_pace(const PacedBus::Settings& settings,
                                 const std::function<void(PacedBus&)>& attempt, int attempts = 3,
                                 PacedBus::Clock::duration tolerance = pace_tolerance)
{
    std::string set_aside;
    for (int made = 1; made <= attempts; ++made) {
        testing::TestPartResultArray results;
        PacedBus::Clock::duration lag{};
        {
            const testing::ScopedFakeTestPartResultReporter intercept(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            PacedBus bus(settings);
            attempt(bus);
            lag = bus.lag();
        }
        const std::string behind =
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(lag).count()) +
            " ms";
        bool failed = false;
        for (int i = 0; i < results.size(); ++i)
            failed = failed || results.GetTestPartResult(i).failed();
        if (failed && lag > tolerance) {
            std::cout << "set aside: attempt " << made << " failed while the bus fell behind by "
                      << behind << ":\n"
                      << results.GetTestPartResult(0).message() << std::endl;
            set_aside += (set_aside.empty() ? "" : ", ") + behind;
            continue;
        }
        for (int i = 0; i < results.size(); ++i) {
            const testing::TestPartResult& result = results.GetTestPartResult(i);
            if (result.failed())
                ADD_FAILURE_AT(result.file_name() ? result.file_name() : "?", result.line_number())
                    << result.message() << "\n(the bus fell behind by " << behind << " at most)";
        }
        for (int i = 0; i < results.size(); ++i)
            if (results.GetTestPartResult(i).skipped())
                GTEST_SKIP() << results.GetTestPartResult(i).message();
        return;
    }
    GTEST_SKIP() << "not measured: the bus fell behind its schedule in every attempt, by "
                 << set_aside;
}
