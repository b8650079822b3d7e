/*
 * Checks the constant signal table against the alarm points, the polled blocks and the expected
 * number of members. Each test walks signal_rows by index. A row rendered as alarms stands for a
 * range of alarm_points, whose names become the members; any other row is one member under its own
 * key. Code that counts or collects names therefore has to treat the two kinds apart.
 */
#include "driver/alarm_points.h"
#include "driver/signal_table.h"
#include "driver/snapshot_members.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(SignalTable, document_keys_are_unique)
{
    // Starts with the two document members that come from no row.
    std::set<std::string> keys{snapshot_member::alarm_states, snapshot_member::update_time};
    std::size_t members = keys.size();
    for (std::size_t i = 0; i < signal_row_count; ++i) {
        const SignalRow& row = signal_rows[i];
        if (row.rendering == Rendering::alarms) {
            // The range excludes its end. The member count goes up even for a duplicate name, so
            // it stays independent of the set.
            for (std::size_t a = row.alarms.first; a < row.alarms.end; ++a, ++members)
                EXPECT_TRUE(keys.insert(alarm_points[a].name).second) << alarm_points[a].name;
        } else {
            ++members;
            EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        }
    }
    // 428 members from rows plus the two fixed names.
    EXPECT_EQ(members, 430u);
}

// The names others read the snapshot by stay names of its rows.
TEST(SignalTable, members_read_by_name_are_rows)
{
    // Alarm rows are left out because their members are named by alarm_points, not by a key of the
    // row.
    std::set<std::string> keys;
    for (std::size_t i = 0; i < signal_row_count; ++i)
        if (signal_rows[i].rendering != Rendering::alarms)
            keys.insert(signal_rows[i].key);
    for (const char* name : snapshot_member::signals)
        EXPECT_EQ(keys.count(name), 1u) << name;
}

TEST(SignalTable, every_source_lies_in_a_polled_block)
{
    for (std::size_t i = 0; i < signal_row_count; ++i) {
        const SignalRow& row = signal_rows[i];
        SCOPED_TRACE(i);
        if (row.rendering == Rendering::alarms) {
            // A row has one block for all its alarms, so each input in its range must lie in that
            // same block.
            for (std::size_t a = row.alarms.first; a < row.alarms.end; ++a)
                EXPECT_EQ(block_of(Space::discrete_input, alarm_points[a].input), block_of(row))
                    << alarm_points[a].name;
            continue;
        }
        SCOPED_TRACE(row.key);
        // An index below poll_block_count means that a polled block covers the address.
        ASSERT_LT(block_of(row), poll_block_count);
        // A pair takes two neighbouring registers, so the second must come from the same block as
        // the first.
        if (row.rendering == Rendering::pair) {
            EXPECT_EQ(block_of(row.space, row.address + 1u), block_of(row));
        }
    }
}

TEST(SignalTable, every_enumeration_has_texts)
{
    for (std::size_t i = 0; i < signal_row_count; ++i) {
        const SignalRow& row = signal_rows[i];
        if (row.rendering != Rendering::enumeration)
            continue;
        SCOPED_TRACE(row.key);
        // Codes index the texts from 0, so each position below count needs a text that is not
        // empty.
        ASSERT_GE(row.texts.count, 2u);
        for (std::size_t code = 0; code < row.texts.count; ++code)
            EXPECT_STRNE(row.texts.texts[code], "");
    }
}

// Members per source and rendering, as the unit's register map lists them.
TEST(SignalTable, members_per_source_and_rendering)
{
    const struct {
        Space space;
        Rendering rendering;
        // 0 stands in the kinds that do not divide.
        float divisor;
        std::size_t members;
    } expected[] = {
        {Space::coil, Rendering::flag, 0, 31},
        {Space::coil, Rendering::enumeration, 0, 4},
        {Space::discrete_input, Rendering::alarms, 0, 166},
        {Space::discrete_input, Rendering::enumeration, 0, 5},
        {Space::holding_register, Rendering::number, 0, 21},
        {Space::holding_register, Rendering::quotient, 10, 28},
        {Space::holding_register, Rendering::enumeration, 0, 8},
        {Space::input_register, Rendering::number, 0, 77},
        {Space::input_register, Rendering::quotient, 10, 58},
        {Space::input_register, Rendering::quotient, 2, 11},
        {Space::input_register, Rendering::quotient, 100, 9},
        {Space::input_register, Rendering::pair, 100, 1},
        {Space::input_register, Rendering::pair, 10000, 7},
        {Space::input_register, Rendering::enumeration, 0, 2},
    };
    std::size_t total = 0;
    for (const auto& kind : expected) {
        SCOPED_TRACE(::testing::Message() << "space " << int(kind.space) << " rendering "
                                          << int(kind.rendering) << " / " << kind.divisor);
        std::size_t members = 0;
        for (std::size_t i = 0; i < signal_row_count; ++i) {
            const SignalRow& row = signal_rows[i];
            // The divisor is part of the kind: input register quotients by 10, 2 and 100 are
            // counted separately.
            if (row.space == kind.space && row.rendering == kind.rendering &&
                row.divisor == kind.divisor)
                members += row.rendering == Rendering::alarms ? row.alarms.end - row.alarms.first : 1;
        }
        EXPECT_EQ(members, kind.members);
        total += members;
    }
    // A row of a kind not listed above adds nothing here; it would show up in the 430 of the first
    // test, which counts rows of every kind.
    EXPECT_EQ(total, 428u);
}

}  // namespace
