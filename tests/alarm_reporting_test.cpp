/*
 * Checks which alarm points a round reports to the host, in what order and under which numbers.
 * Each test maps point names to ids in alarm_id_map, sets input bits in a unit image, runs a round
 * and compares the recorded CheckThresholdBool calls with the expected arguments. Numbers start at
 * 1 in each round, and report_seq is left at the next free one.
 */
#include "device_fixture.h"
#include "driver/alarm_points.h"
#include "scratch_dir.h"

#include <fstream>
#include <iterator>

namespace {

class AlarmReporting : public DeviceTest {
protected:
    // The arguments of the recorded calls, in the order made; a test that runs several rounds on
    // one device clears the calls in between.
    std::vector<Json::Value> point_reports() const
    {
        std::vector<Json::Value> out;
        for (const hostrt::Call& call : calls_named("CheckThresholdBool"))
            out.push_back(call.args);
        return out;
    }

    // Number n of the alarm point table (from 1).
    static const AlarmPoint& point(std::size_t n) { return alarm_points[n - 1]; }
};

// The argument list expected for one report; id and name each appear twice in it, and seq is the
// report's number within its round.
Json::Value report(const std::string& id, const std::string& name, bool active, int seq)
{
    Json::Value args(Json::arrayValue);
    for (const Json::Value& item :
         {Json::Value(2), Json::Value(id), Json::Value(id), Json::Value(name), Json::Value(name),
          Json::Value(active), Json::Value(seq)})
        args.append(item);
    return args;
}

std::string data_file(const std::string& name)
{
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // string, which shows up only in the caller's checks.
    std::ifstream in(std::string(TUNDREL_TEST_DATA) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(AlarmReporting, only_rule_mode_1_reports_alarm_points)
{
    for (int mode : {0, 2, 3, 4, 5, -1}) {
        SCOPED_TRACE(mode);
        // A new device for each mode, with a configured point whose input is on, so that the mode
        // alone can be what holds the report back.
        device = std::make_unique<Tundrel>();
        device->b_mode_ = mode;
        device->alarm_id_map[point(1).name] = "0100001";
        UnitImage unit;
        unit.set_input_bit(point(1).input, 1);
        run_round(unit);
        EXPECT_TRUE(point_reports().empty());
        // Still at the first number: a round without reports uses none up.
        EXPECT_EQ(device->report_seq, 1);
    }
    // The opposite case: the mode is left alone but no point has an id, so there is nothing to
    // report.
    device = std::make_unique<Tundrel>();
    run_round(UnitImage());
    EXPECT_TRUE(point_reports().empty());
}

TEST_F(AlarmReporting, configured_points_are_reported_in_table_order_every_round)
{
    // Entered out of table order, while the reports must come as 3, 10, 50. The empty id, the
    // unknown name and the name with a trailing space must give no report and take no number.
    device->alarm_id_map[point(50).name] = "ID50";
    device->alarm_id_map[point(3).name] = "ID3";
    device->alarm_id_map[point(10).name] = "ID10,extra";
    device->alarm_id_map[point(5).name] = "";
    device->alarm_id_map["不是告警点"] = "IDX";
    device->alarm_id_map[std::string(point(7).name) + " "] = "ID7";
    const auto configured = device->alarm_id_map;
    UnitImage unit;
    unit.set_input_bit(point(10).input, 2);
    // Any non-zero byte counts as active, so 2 and 255 are reported as true.
    unit.set_input_bit(point(50).input, 255);
    unit.set_input_bit(point(5).input, 1);
    unit.set_input_bit(point(7).input, 1);
    unit.set_input_bit(4, 1);  // an input of no alarm point

    const std::vector<Json::Value> expected = {
        report("ID3", point(3).name, false, 1),
        report("ID10,extra", point(10).name, true, 2),
        report("ID50", point(50).name, true, 3),
    };
    // The second round has the same inputs: unchanged states are reported again, numbering
    // restarts at 1, and the lookups must not have added entries to the map.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        hostrt::clear_calls(*device);
        run_round(unit);
        EXPECT_EQ(point_reports(), expected);
        EXPECT_EQ(device->report_seq, 4);
        EXPECT_EQ(device->alarm_id_map, configured);
    }
}

TEST_F(AlarmReporting, one_input_feeds_both_points_that_share_it)
{
    // Found by input rather than by position, so the test does not depend on where the two stand
    // in the table. Both get the same id, yet each report keeps its own name and number.
    std::vector<const AlarmPoint*> sharing;
    for (const AlarmPoint& p : alarm_points)
        if (p.input == 57)
            sharing.push_back(&p);
    ASSERT_EQ(sharing.size(), 2u);
    for (const AlarmPoint* p : sharing)
        device->alarm_id_map[p->name] = "0100071";
    for (unsigned char state : {1, 0}) {
        SCOPED_TRACE(int{state});
        hostrt::clear_calls(*device);
        UnitImage unit;
        unit.set_input_bit(57, state);
        run_round(unit);
        EXPECT_EQ(point_reports(), (std::vector<Json::Value>{
                                       report("0100071", sharing[0]->name, state != 0, 1),
                                       report("0100071", sharing[1]->name, state != 0, 2),
                                   }));
    }
}

TEST_F(AlarmReporting, every_point_of_the_site_rule_file_is_reported_with_its_id)
{
    ScratchDir dir;
    dir.write("ini/tundrel.yaml", data_file("rules/all_alarms.yaml"));
    testing::internal::CaptureStdout();
    device->InitSetting(parse_json(data_file("rules/mode1_settings.json")));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(device->alarm_id_map.size(), alarm_point_count);

    UnitImage unit;
    // Covers inputs 0 to 343 with the values 0, 1, 2 in turn, so every third input is off and the
    // 2s must count as on.
    for (unsigned k = 0; k < 344; ++k)
        unit.set_input_bit(k, static_cast<unsigned char>(k % 3));
    run_round(unit);
    const std::vector<Json::Value> reports = point_reports();
    ASSERT_EQ(reports.size(), alarm_point_count);
    for (std::size_t n = 1; n <= alarm_point_count; ++n) {
        SCOPED_TRACE(n);
        char id[8];
        // Point 1 gives "0100001"; seven digits and the terminator just fill the buffer.
        std::snprintf(id, sizeof id, "%07zu", 100000 + n);
        EXPECT_EQ(reports[n - 1], report(id, point(n).name, point(n).input % 3 != 0, static_cast<int>(n)));
    }
    EXPECT_EQ(device->report_seq, alarm_point_count + 1);
    // The same round also makes calls that point_reports() leaves out.
    EXPECT_EQ(calls_named("CheckThreshold").size(), 3u);
}

}  // namespace
