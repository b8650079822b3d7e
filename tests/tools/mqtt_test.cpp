// tundrel-host poll --mqtt against a real mosquitto broker: retained state
// and alarm topics, round outcomes, availability with its last will, Home
// Assistant discovery, alarm changes kept through a broker outage, and
// register writes over MQTT only where the site allows them.
#include "background_tool.h"
#include "mqtt_broker.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// Alarm point 2 (火警故障) rides on discrete input 1, point 3 (电源相序故障) on 2.
constexpr char fire_alarm[] = "tundrel/7/alarm/2";
constexpr char phase_alarm[] = "tundrel/7/alarm/3";

// Gives a test its own broker and the credentials for it. The user name and password travel in the
// process environment, so the arguments that poll() builds never hold them; a test that wants a
// refused login removes the variables itself.
class Mqtt : public ToolTest {
protected:
    // The base set-up comes first because the broker is handed dir(). The broker is there before a
    // test body starts, so poll() can ask it for its URL.
    void SetUp() override
    {
        ToolTest::SetUp();
        broker_ = std::make_unique<TestBroker>(dir());
        setenv("TUNDREL_MQTT_USER", TestBroker::user, 1);
        setenv("TUNDREL_MQTT_PASSWORD", TestBroker::password, 1);
    }
    void TearDown() override
    {
        broker_.reset();
        unsetenv("TUNDREL_MQTT_USER");
        unsetenv("TUNDREL_MQTT_PASSWORD");
        ToolTest::TearDown();
    }

    // Arguments for a poll run against this test's broker. Data id 7 puts the topics under
    // tundrel/7/, which the topic strings in the tests rely on; the test's own options follow the
    // fixed ones.
    std::vector<std::string> poll(std::vector<std::string> more) const
    {
        std::vector<std::string> args = {"poll", "--data-id", "7", "--mqtt", broker_->url()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    std::unique_ptr<TestBroker> broker_;
};

// Two subscribers see the same run from different sides: one listens from before it starts, the
// other joins after the tool has exited. What the second one gets can therefore only be what the
// broker retained.
TEST_F(Mqtt, new_subscriber_gets_the_retained_state_and_every_alarm_point_at_once)
{
    const std::string scenario = write_file("fire.yaml", "- {at: 0, discrete_input: 1, value: 1}\n");
    // Must subscribe before the run: round outcomes are not retained, so a subscriber that came
    // later would miss them.
    TestSubscriber live(*broker_, "tundrel/7/#");
    const ToolRun run = tool(poll({"--interval", "0.2", "--rounds", "3", "--scenario", scenario}));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(holds(run.output, TestBroker::password)) << run.output;

    // Each round's outcome is an event: QoS 1, not kept by the broker.
    live.wait_until([](const std::vector<Received>& got) { return on_topic(got, "tundrel/7/round").size() == 3; });
    const std::vector<Received> rounds = on_topic(live.received(), "tundrel/7/round");
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        const Json::Value outcome = parse_json(rounds[i].payload);
        // jsoncpp compares the type as well as the value, so the unsigned index is cast to int.
        // Entry 0 must carry round 1, entry 2 round 3.
        EXPECT_EQ(outcome["round"], static_cast<int>(i + 1));
        EXPECT_EQ(outcome["complete"], true);
        EXPECT_TRUE(outcome["ms"].isIntegral());
        EXPECT_EQ(rounds[i].qos, 1);
    }

    TestSubscriber late(*broker_, "tundrel/7/#");
    // One state, one availability and 166 alarm topics make the picture complete. A point that is
    // not active is retained too, as the OFF of the phase alarm below shows.
    late.wait_until([](const std::vector<Received>& got) {
        return on_topic(got, "tundrel/7/state").size() == 1 && on_topic(got, "tundrel/7/availability").size() == 1 &&
               std::count_if(got.begin(), got.end(),
                             [](const Received& m) { return holds(m.topic, "/alarm/"); }) == 166;
    });
    const std::vector<Received> got = late.received();
    for (const Received& message : got) {
        EXPECT_TRUE(message.retain) << message.topic;
        EXPECT_EQ(message.qos, 1) << message.topic;
    }
    EXPECT_TRUE(on_topic(got, "tundrel/7/round").empty());
    EXPECT_EQ(on_topic(got, "tundrel/7/availability")[0].payload, "offline");  // a clean stop
    EXPECT_EQ(on_topic(got, fire_alarm)[0].payload, "ON");
    EXPECT_EQ(on_topic(got, phase_alarm)[0].payload, "OFF");

    const Json::Value state = parse_json(on_topic(got, "tundrel/7/state")[0].payload);
    EXPECT_EQ(state.size(), 430u);
    EXPECT_EQ(state["AlertArray"].size(), 166u);
    EXPECT_EQ(state["火警故障"], "告警");
    // The value must arrive written with its decimal point: jsoncpp would read a bare 24 as an
    // integer, which does not compare equal to a double. Of the measured temperature below, only
    // its being a number is checked.
    EXPECT_EQ(state["回风温度设定目标值"], 24.0);
    EXPECT_TRUE(state["回风温度当前值"].isDouble());
}

// One round is enough, since the announcements are retained and are read after the tool has
// exited. The test counts them, checks what they share, and then compares five sensors and one
// alarm point in detail.
TEST_F(Mqtt, discovery_announces_each_numeric_signal_and_alarm_point_under_one_device)
{
    const ToolRun run = tool(poll({"--interval", "0", "--rounds", "1", "--mqtt-discovery"}));
    ASSERT_EQ(run.status, 0) << run.output;
    // Retained: a Home Assistant that starts later finds them all.
    TestSubscriber discovery(*broker_, "homeassistant/#");
    // 262 signals less 19 texts: 243 sensors; 166 alarm points: binary sensors.
    discovery.wait_until([](const std::vector<Received>& got) { return got.size() >= 243 + 166; });
    const std::vector<Received> got = discovery.received();

    std::set<std::string> unique_ids;
    std::size_t sensors = 0;
    for (const Received& message : got) {
        EXPECT_TRUE(message.retain) << message.topic;
        const Json::Value config = parse_json(message.payload);
        const std::string id = config["unique_id"].asString();
        EXPECT_TRUE(unique_ids.insert(id).second) << id;
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(c) || c == '_'; })) << id;
        EXPECT_EQ(config["availability_topic"], "tundrel/7/availability");
        EXPECT_EQ(config["device"]["identifiers"][0], "tundrel_7");
        EXPECT_EQ(config["device"]["model"], "Tundrel");
        sensors += holds(message.topic, "homeassistant/sensor/tundrel_7/");
    }
    EXPECT_EQ(got.size(), 243u + 166u);
    EXPECT_EQ(sensors, 243u);

    struct Expected {
        const char* topic;
        const char* name;
        const char* device_class;
        const char* unit;
    };
    const Expected cases[] = {
        {"homeassistant/sensor/tundrel_7/input_register_7/config", "回风温度当前值", "temperature", "°C"},
        {"homeassistant/sensor/tundrel_7/input_register_8/config", "回风湿度当前值", "humidity", "%"},
        {"homeassistant/sensor/tundrel_7/input_register_92/config", "1号压缩机吸气压力", "pressure", "bar"},
        {"homeassistant/sensor/tundrel_7/input_register_189/config", "电表A相电流", "current", "A"},
        {"homeassistant/sensor/tundrel_7/input_register_21/config", "风机运行累计时间", "duration", "h"},
    };
    for (const Expected& expected : cases) {
        const std::vector<Received> found = on_topic(got, expected.topic);
        ASSERT_EQ(found.size(), 1u) << expected.topic;
        const Json::Value config = parse_json(found[0].payload);
        EXPECT_EQ(config["name"], expected.name) << expected.topic;
        EXPECT_EQ(config["device_class"], expected.device_class) << expected.topic;
        EXPECT_EQ(config["unit_of_measurement"], expected.unit) << expected.topic;
        EXPECT_EQ(config["state_class"], "measurement") << expected.topic;
        EXPECT_EQ(config["state_topic"], "tundrel/7/state") << expected.topic;
        // The sensors share one state topic, so a sensor picks its value out of the JSON by signal
        // name. The key must be spelt exactly as in the state payload, where the test above reads
        // the same kind of name.
        EXPECT_EQ(config["value_template"], std::string("{{ value_json['") + expected.name + "'] }}");
    }
    const std::vector<Received> fire = on_topic(got, "homeassistant/binary_sensor/tundrel_7/alarm_2/config");
    ASSERT_EQ(fire.size(), 1u);
    const Json::Value config = parse_json(fire[0].payload);
    EXPECT_EQ(config["name"], "火警故障");
    EXPECT_EQ(config["device_class"], "problem");
    EXPECT_EQ(config["state_topic"], fire_alarm);
    EXPECT_EQ(config["payload_on"], "ON");
    EXPECT_EQ(config["payload_off"], "OFF");
}

// SIGKILL cannot be caught, so the poller has no chance to say offline itself; the message can
// only be the will it left with the broker when it connected.
TEST_F(Mqtt, last_will_marks_the_unit_offline_when_the_poller_is_killed)
{
    TestSubscriber availability(*broker_, "tundrel/7/availability");
    BackgroundTool poller(poll({"--interval", "0.2"}), path("poll.log"));
    // Online has to be seen first, or an offline afterwards would not show a change. It also means
    // that the list is not empty when the second wait calls back().
    ASSERT_TRUE(availability.wait_until([](const std::vector<Received>& got) {
        return !got.empty() && got.back().payload == "online";
    })) << poller.output();
    poller.stop(SIGKILL);
    EXPECT_TRUE(availability.wait_until([](const std::vector<Received>& got) { return got.back().payload == "offline"; }));
}

TEST_F(Mqtt, alarm_changes_while_the_broker_is_away_arrive_in_order_after_it_returns)
{
    // The fire alarm comes, the phase alarm comes, the fire alarm goes: all
    // while the broker is down (late enough for a start under an emulator),
    // each in a round of its own.
    const std::string scenario = write_file("outage.yaml",
                                            "- {at: 6, discrete_input: 1, value: 1}\n"
                                            "- {at: 7, discrete_input: 2, value: 1}\n"
                                            "- {at: 8, discrete_input: 1, value: 0}\n");
    BackgroundTool poller(poll({"--interval", "0.2", "--scenario", scenario}), path("poll.log"));
    TestSubscriber alarms(*broker_, "tundrel/7/alarm/#", "watching-alarms");
    // The outage must begin after a first connection; otherwise there would be no broker to lose
    // and no such line in the log.
    poller.wait_for("mqtt: connected to");
    broker_->stop();
    // Clearing the fire alarm is the last of the three steps, so once it is logged all the changes
    // have happened and the broker may return.
    const std::string before = poller.wait_for("alarm cleared: 火警故障");
    // If the loss was never logged, its find() gives npos, the largest value, and the comparison
    // fails.
    ASSERT_LT(before.find("mqtt: lost the broker"), before.find("alarm became active: 火警故障")) << before;

    broker_->start();
    // The changes in the order they happened, then every point's state as of
    // now; the subscriber's session kept whatever came before it was back.
    using Change = std::pair<std::string, std::string>;
    // The first three entries are the changes made during the outage, the last two the states as
    // they then stand: the fire alarm off again, the phase alarm still on. This is why OFF for the
    // fire alarm comes twice in a row.
    const std::vector<Change> expected = {
        {fire_alarm, "ON"}, {phase_alarm, "ON"}, {fire_alarm, "OFF"}, {fire_alarm, "OFF"}, {phase_alarm, "ON"}};
    const auto changes = [](const std::vector<Received>& got) {
        std::vector<Change> seen;
        for (const Received& message : got)
            if (message.topic == fire_alarm || message.topic == phase_alarm)
                seen.emplace_back(message.topic, message.payload);
        return seen;
    };
    // Compares the tail only, since states from before the outage may precede it. The size check
    // keeps end() - 5 inside the vector; 5 is the length of expected and must change with it.
    const bool arrived = alarms.wait_until([&](const std::vector<Received>& got) {
        const std::vector<Change> seen = changes(got);
        return seen.size() >= expected.size() && std::equal(expected.begin(), expected.end(), seen.end() - 5);
    });
    EXPECT_TRUE(arrived) << poller.output();
    if (!arrived)
        for (const Change& change : changes(alarms.received()))
            ADD_FAILURE() << change.first << " " << change.second;
    EXPECT_EQ(poller.stop(), 130);
}

// Three requests for three outcomes: register 8 is on the list, 9 is not, and 13 is on it but gets
// 70000, above the 65535 that a 16-bit register can hold.
TEST_F(Mqtt, writes_go_through_only_to_registers_the_site_allows)
{
    TestSubscriber results(*broker_, "tundrel/7/set/result");
    TestSubscriber state(*broker_, "tundrel/7/state");
    BackgroundTool poller(poll({"--interval", "0.2", "--mqtt-writes", "8,13"}), path("poll.log"));
    poller.wait_for("mqtt: connected to");
    poller.wait_for("round 2: complete");

    results.publish("tundrel/7/set/holding/8", "230");
    results.publish("tundrel/7/set/holding/9", "1");
    results.publish("tundrel/7/set/holding/13", "70000");
    ASSERT_TRUE(results.wait_until([](const std::vector<Received>& got) { return got.size() == 3; }))
        << poller.output();
    // A set, because the order in which the results arrive is not part of the check.
    std::set<std::string> outcomes;
    for (const Received& message : results.received())
        outcomes.insert(parse_json(message.payload)["result"].asString());
    EXPECT_EQ(outcomes, (std::set<std::string>{"confirmed", "refused: register 9 is not writable",
                                               "refused: the value must be a whole number from 0 to 65535"}));
    // The register counts in tenths: 230 reads back as 23.0, while the setpoint starts at 24.0.
    // The new value shows only in a state published after the write, hence the wait.
    EXPECT_TRUE(state.wait_until([](const std::vector<Received>& got) {
        return !got.empty() && holds(got.back().payload, "\"回风温度设定目标值\":23.0");
    }));
    EXPECT_TRUE(holds(poller.output(), "holding register 8 set to 230 over MQTT: confirmed")) << poller.output();
}

// The same request as in the test above, but without --mqtt-writes. Because nothing is expected to
// happen, the test lets the poller go on to round 5 and waits for several states before it looks.
TEST_F(Mqtt, without_writes_allowed_a_set_request_changes_nothing)
{
    TestSubscriber state(*broker_, "tundrel/7/state");
    BackgroundTool poller(poll({"--interval", "0.2"}), path("poll.log"));
    poller.wait_for("mqtt: connected to");
    state.publish("tundrel/7/set/holding/8", "230");
    poller.wait_for("round 5: complete");
    state.wait_until([](const std::vector<Received>& got) { return got.size() >= 4; });
    EXPECT_TRUE(holds(state.received().back().payload, "\"回风温度设定目标值\":24.0"));
    EXPECT_FALSE(holds(poller.output(), "over MQTT"));
}

TEST_F(Mqtt, credentials_stay_off_the_command_line_and_bad_urls_are_named)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--mqtt", "mqtt://u:p@127.0.0.1"}, "--mqtt takes no user name or password"},
        {{"--mqtt", "http://127.0.0.1"}, "--mqtt wants mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
        {{"--mqtt", "mqtt://127.0.0.1:99999"}, "--mqtt has a bad port"},
        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-password", "x"}, "mqtt-password"},
        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-writes", "8,x"}, "--mqtt-writes wants holding registers"},
        {{"--mqtt-discovery"}, "the --mqtt-... options go with --mqtt URL"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"poll", "--rounds", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = tool(args);
        EXPECT_EQ(run.status, 2) << c.message << "\n" << run.output;
        EXPECT_TRUE(holds(run.output, c.message)) << c.message << "\n" << run.output;
    }

    // With the variables gone poll() still names the broker, but the tool has nothing to log in
    // with. They stay unset for the site file run below, so its login can only come from the file.
    unsetenv("TUNDREL_MQTT_USER");
    unsetenv("TUNDREL_MQTT_PASSWORD");
    const ToolRun refused = tool(poll({"--interval", "0", "--rounds", "2"}));
    EXPECT_TRUE(holds(refused.output, "mqtt: the broker refused the connection: Connection Refused: not authorised."))
        << refused.output;

    // The site file holds them instead.
    const std::string site = write_file("site.yaml", "mqtt:\n  url: " + broker_->url() + "\n  user: " +
                                                         TestBroker::user + "\n  password: " +
                                                         TestBroker::password + "\n  prefix: site/unit\n");
    TestSubscriber availability(*broker_, "site/unit/availability");
    const ToolRun configured = tool({"poll", "--config", site, "--interval", "0", "--rounds", "2"});
    EXPECT_EQ(configured.status, 0) << configured.output;
    EXPECT_TRUE(holds(configured.output, "mqtt: connected to")) << configured.output;
    EXPECT_FALSE(holds(configured.output, TestBroker::password)) << configured.output;
    availability.wait_until([](const std::vector<Received>& got) { return !got.empty() && got.back().payload == "offline"; });
}

}  // namespace
