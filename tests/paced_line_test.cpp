// The line on a bus that gives each character its wire time, as a site's
// RS-485 bus does: rounds complete at slow speeds with the default
// time-out, every request keeps the frame spacing the other units need, and
// a bus that echoes is read right or fails with the reason. Each case counts
// only while the bus kept its schedule (tools/support/paced_attempts.h).
#include "driver/tundrel.h"
#include "runtime/host_runtime.h"
#include "runtime/modbus_line.h"
#include "runtime/modbus_line_timing.h"
#include "simulated_line.h"
#include "tools/support/paced_attempts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string>

namespace {

using hostrt::ModbusLine;
using namespace std::chrono_literals;

struct PacedCase {
    const char* name;
    int baud;
    int bus_baud;  // 0: the line's; else the units' true speed
    char parity;
    std::chrono::milliseconds message_wait;
    bool bus_echoes;
    bool spoiled_echo;
    bool line_echo;  // the line is set to echo
    int error;            // of the round's first exchange; 0: the round completes
    const char* message;  // what the failure says
};

const PacedCase cases[] = {
    {"4800 8E1", 4800, 0, 'E', 0ms, false, false, false, 0, ""},
    {"2400 8N1", 2400, 0, 'N', 0ms, false, false, false, 0, ""},
    {"19200 8N1 echoed, a message wait of 30 ms", 19200, 0, 'N', 30ms, true, false, true, 0, ""},
    {"echoed, the line not set to echo", 19200, 0, 'N', 0ms, true, false, false, EMBBADDATA,
     "Invalid data: the answer begins with the request itself: the line echoes what it sends"},
    {"set to echo, no echo", 19200, 0, 'N', 0ms, false, false, true, EMBBADDATA,
     "Invalid data: no echo of the request, though the line is set to echo: the answer came instead"},
    {"an echo broken by a collision", 19200, 0, 'N', 0ms, true, true, true, EMBBADDATA,
     "Invalid data: the echo of the request differs at byte 3 of 8: a collision on the bus"},
    {"units at a quarter of the line's speed", 19200, 4800, 'N', 0ms, false, false, false,
     ETIMEDOUT, "the answer came too slowly for 19200 baud: "},
};

class PacedLine : public testing::TestWithParam<PacedCase> {};

TEST_P(PacedLine, round_completes_keeps_the_frame_spacing_and_reads_echoes)
{
    const PacedCase& c = GetParam();
    hostrt::SerialLine serial{"", c.baud, c.parity};
    serial.message_wait = c.message_wait;
    serial.echo = c.line_echo;
    const hostrt::LineTiming timing(serial);

    PacedBus::Settings settings;
    settings.baud = c.bus_baud != 0 ? c.bus_baud : c.baud;
    settings.bits_per_character = timing.bits_per_character();
    settings.echo = c.bus_echoes;
    settings.spoil_echo = c.spoiled_echo;
    // A unit that answers promptly after the frame's silence: every case
    // leaves the line 20 ms or more of its allowances, twice the bus's
    // tolerance.
    settings.answer_delay =
        std::chrono::ceil<std::chrono::milliseconds>(timing.frame_spacing()) + 3ms;
    measure_keeping_pace(settings, [&](PacedBus& bus) {
        sim::Options units = still_unit();
        units.endpoint = hostrt::SerialLine{bus.unit_end()};
        sim::Simulator unit(std::move(units));
        serial.device = bus.master_end();
        ModbusLine line(serial);

        Tundrel device;
        device.RefreshStatus();
        std::optional<ModbusLine::Exchange> failed;
        int failed_at = 0;
        int performed = 0;
        for (;;) {
            const PacedBus::Clock::time_point began = PacedBus::Clock::now();
            const ModbusLine::Exchange done = line.execute(device);
            if (!done.performed())
                break;
            ++performed;
            if (!done.ok() && !failed) {
                failed = done;
                failed_at = performed;
                bus.judge_from(began);
            }
        }
        std::size_t published = 0;
        for (const hostrt::Call& call : hostrt::calls(device))
            published += call.name == "SendSP";

        if (c.error == 0) {
            EXPECT_FALSE(failed) << "failed at exchange " << failed_at << ": " << failed->what();
            EXPECT_EQ(published, 1u);
        } else {
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed_at, 1);
            EXPECT_EQ(failed->error, c.error) << failed->what();
            EXPECT_EQ(failed->what().rfind(c.message, 0), 0u) << failed->what();
            EXPECT_EQ(published, 0u);
        }

        // Every request began after the silence the units find frames by,
        // counted from the end of whatever the bus carried before it.
        const auto frames = bus.frames();
        const auto spacing = timing.frame_spacing() + c.message_wait;
        std::size_t requests = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (!frames[i].from_master)
                continue;
            ++requests;
            if (i == 0)
                continue;
            const auto silence = frames[i].written - frames[i - 1].end;
            EXPECT_GE(silence, spacing)
                << "request " << requests << " began "
                << std::chrono::duration_cast<std::chrono::microseconds>(silence).count()
                << " us after the frame before it";
        }
        EXPECT_EQ(requests, static_cast<std::size_t>(performed));
    });
}

std::string test_name(const testing::TestParamInfo<PacedCase>& info)
{
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PacedLine, testing::ValuesIn(cases), test_name);

}  // namespace
