// tundrel-host poll --mqtt against a real mosquitto broker: retained state
// and alarm topics, round outcomes, the unit's availability and the
// gateway's last will, Home Assistant discovery checked against what Home
// Assistant expects, alarm changes kept through a broker outage, and register
// writes over MQTT only where, when and as far as the site allows them.
#include "background_tool.h"
#include "mqtt_broker.h"
#include "outlets/mqtt_discovery.h"
#include "tests/loopback_port.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Alarm point 2 (火警故障) rides on discrete input 1, point 3 (电源相序故障) on 2.
constexpr char fire_alarm[] = "tundrel/test/7/alarm/2";
constexpr char phase_alarm[] = "tundrel/test/7/alarm/3";

class Mqtt : public ToolTest {
protected:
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

    std::vector<std::string> poll(std::vector<std::string> more) const
    {
        std::vector<std::string> args = {"poll", "--data-id", "7", "--site-id", "test", "--mqtt", broker_->url()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    std::unique_ptr<TestBroker> broker_;
};

// Ids of plain names stay as they always were; any other pair of names
// gives an id of its own.
TEST(mqtt_ids, distinct_site_and_unit_pairs_never_share_an_id)
{
    struct Case {
        const char* site;
        const char* unit;
        const char* id;
    };
    const Case cases[] = {
        {"north", "7", "tundrel_north_7"},
        {"hall_b", "1", "tundrel_hall_5fb__1"},
        {"hall", "b_1", "tundrel_hall__b_5f1"},
        {"siteA", "1", "tundrel_site_41__1"},
        {"sitea", "1", "tundrel_sitea_1"},
        {"a", "5f_", "tundrel_a__5f_5f"},
        {"a_", "5f", "tundrel_a_5f__5f"},
        {"a", "_x", "tundrel_a___5fx"},
        {"gw-01", "crac 1", "tundrel_gw_2d01__crac_201"},
    };
    std::set<std::string> ids;
    for (const Case& c : cases) {
        EXPECT_EQ(node_id_of(c.site, c.unit), c.id) << c.site << " " << c.unit;
        EXPECT_TRUE(ids.insert(node_id_of(c.site, c.unit)).second) << c.id;
    }
}

TEST_F(Mqtt, new_subscriber_gets_the_retained_state_and_every_alarm_point_at_once)
{
    const std::string scenario = write_file("fire.yaml", "- {at: 0, discrete_input: 1, value: 1}\n");
    TestSubscriber live(*broker_, "tundrel/test/7/#");
    const ToolRun run = tool(poll({"--interval", "0.2", "--rounds", "3", "--scenario", scenario}));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(holds(run.output, TestBroker::password)) << run.output;

    // Each round's outcome is an event: QoS 1, not kept by the broker.
    live.wait_until([](const std::vector<Received>& got) { return on_topic(got, "tundrel/test/7/round").size() == 3; });
    const std::vector<Received> rounds = on_topic(live.received(), "tundrel/test/7/round");
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        const Json::Value outcome = parse_json(rounds[i].payload);
        EXPECT_EQ(outcome["round"], static_cast<int>(i + 1));
        EXPECT_EQ(outcome["complete"], true);
        EXPECT_TRUE(outcome["ms"].isIntegral());
        EXPECT_EQ(rounds[i].qos, 1);
    }

    TestSubscriber late(*broker_, "tundrel/test/7/#");
    late.wait_until([](const std::vector<Received>& got) {
        return on_topic(got, "tundrel/test/7/state").size() == 1 && on_topic(got, "tundrel/test/7/availability").size() == 1 &&
               std::count_if(got.begin(), got.end(),
                             [](const Received& m) { return holds(m.topic, "/alarm/"); }) == 166;
    });
    const std::vector<Received> got = late.received();
    for (const Received& message : got) {
        EXPECT_TRUE(message.retain) << message.topic;
        EXPECT_EQ(message.qos, 1) << message.topic;
    }
    EXPECT_TRUE(on_topic(got, "tundrel/test/7/round").empty());
    EXPECT_EQ(on_topic(got, "tundrel/test/7/availability")[0].payload, "offline");  // a clean stop
    EXPECT_EQ(on_topic(got, fire_alarm)[0].payload, "ON");
    EXPECT_EQ(on_topic(got, phase_alarm)[0].payload, "OFF");

    const Json::Value state = parse_json(on_topic(got, "tundrel/test/7/state")[0].payload);
    EXPECT_EQ(state.size(), 430u);
    EXPECT_EQ(state["AlertArray"].size(), 166u);
    EXPECT_EQ(state["火警故障"], "告警");
    EXPECT_EQ(state["回风温度设定目标值"], 24.0);
    EXPECT_TRUE(state["回风温度当前值"].isDouble());
}

// What Home Assistant's MQTT discovery expects of a config, checked for every
// config against the state the same run published: each template resolves
// to a member of the state, and the value found is what the entity takes.
class DiscoveryChecker {
public:
    DiscoveryChecker(Json::Value state, std::string node_id) : state_(std::move(state)), node_id_(std::move(node_id)) {}

    void check(const std::string& topic, const Json::Value& config)
    {
        SCOPED_TRACE(topic + " " + config["name"].asString());
        const std::string component = topic.substr(topic.find('/') + 1, topic.find('/', 14) - topic.find('/') - 1);
        const std::string unique_id = config["unique_id"].asString();
        EXPECT_TRUE(unique_ids.insert(unique_id).second);
        EXPECT_EQ(unique_id.rfind(node_id_ + "_", 0), 0u);
        EXPECT_EQ(config["default_entity_id"], component + "." + unique_id);
        EXPECT_FALSE(config.isMember("object_id"));
        EXPECT_FALSE(config.isMember("availability_topic"));
        EXPECT_EQ(config["availability_mode"], "all");
        ASSERT_EQ(config["availability"].size(), 2u);
        EXPECT_EQ(config["availability"][0]["topic"], "tundrel/test/gateway");
        EXPECT_EQ(config["availability"][1]["topic"], "tundrel/test/7/availability");
        EXPECT_EQ(config["device"]["identifiers"][0], node_id_);
        EXPECT_TRUE(config["device"]["sw_version"].isString());
        EXPECT_TRUE(is_version(config["device"]["sw_version"].asString()))
            << config["device"]["sw_version"].asString();
        if (config["state_topic"] == "tundrel/test/7/state")
            check_value(component, config);
        else
            EXPECT_EQ(config["device_class"], "problem");  // an alarm point
    }

    std::set<std::string> unique_ids;
    std::map<std::string, int> kinds;  // entities by component and device class

private:
    // "1.23": digits, a point, one or two digits.
    static bool is_version(const std::string& text)
    {
        const std::size_t point = text.find('.');
        const auto digits = [&](std::size_t from, std::size_t to) {
            return from < to && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                                            text.begin() + static_cast<std::ptrdiff_t>(to),
                                            [](char c) { return c >= '0' && c <= '9'; });
        };
        return point != std::string::npos && digits(0, point) && text.size() - point - 1 <= 2 &&
               digits(point + 1, text.size());
    }

    // The member a value template reads: {{ value_json['X'] }} or {{ value_json.X }}.
    static std::string template_member(const std::string& text)
    {
        const std::string quoted = "{{ value_json['", quoted_end = "'] }}";
        const std::string dotted = "{{ value_json.", dotted_end = " }}";
        const auto between = [&](const std::string& start, const std::string& end) -> std::string {
            if (text.size() <= start.size() + end.size() || text.compare(0, start.size(), start) != 0 ||
                text.compare(text.size() - end.size(), end.size(), end) != 0)
                return "";
            return text.substr(start.size(), text.size() - start.size() - end.size());
        };
        std::string member = between(quoted, quoted_end);
        if (!member.empty())
            return member.find('\'') == std::string::npos ? member : "";
        member = between(dotted, dotted_end);
        const bool word = !member.empty() && !(member[0] >= '0' && member[0] <= '9') &&
                          std::all_of(member.begin(), member.end(), [](char c) {
                              return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                     (c >= '0' && c <= '9');
                          });
        return word ? member : "";
    }

    void check_value(const std::string& component, const Json::Value& config)
    {
        const std::string name = config["name"].asString();
        EXPECT_GE(config["expire_after"].asInt(), 60);
        const std::string member = template_member(config["value_template"].asString());
        ASSERT_TRUE(state_.isMember(member)) << config["value_template"].asString();
        const Json::Value& value = state_[member];
        const std::string device_class = config["device_class"].asString();
        ++kinds[component + " " + device_class];
        if (component == "binary_sensor") {
            EXPECT_TRUE(value == 0 || value == 1) << value.toStyledString();
            EXPECT_EQ(config["payload_on"], "1");
            EXPECT_EQ(config["payload_off"], "0");
            return;
        }
        if (device_class == "enum") {
            const Json::Value& options = config["options"];
            EXPECT_TRUE(std::find(options.begin(), options.end(), value) != options.end()) << value.toStyledString();
            EXPECT_FALSE(config.isMember("state_class"));
            EXPECT_FALSE(config.isMember("unit_of_measurement"));
            return;
        }
        ASSERT_TRUE(value.isNumeric()) << value.toStyledString();
        // No float noise: the value has no more decimals than it is shown with.
        const int decimals = config["suggested_display_precision"].asInt();
        EXPECT_NEAR(value.asDouble() * std::pow(10, decimals), std::round(value.asDouble() * std::pow(10, decimals)),
                    1e-6)
            << value.toStyledString();
        const std::string unit = config["unit_of_measurement"].asString();
        const std::string state_class = config["state_class"].asString();
        struct Rule {
            const char* name_part;
            const char* unit;  // "" for none
            const char* device_class;
            const char* state_class;  // "" for none: a code, never a statistic
        };
        // First match: what the signal's name says of its unit.
        const Rule rules[] = {
            {"累计", "h", "duration", "total_increasing"},
            {"时间", "", "", "measurement"},
            {"版本", "", "", ""},
            {"状态", "", "", ""},
            {"故障信息", "", "", ""},
            {"工作模式", "", "", ""},
            {"地址", "", "", ""},
            {"过热度", "K", "", "measurement"},
            {"过冷度", "K", "", "measurement"},
            {"环温", "°C", "temperature", "measurement"},
            {"湿度修正", "%", "", "measurement"},
            {"比例带", "", "", "measurement"},
            {"温差", "K", "", "measurement"},
            {"带宽", "K", "", "measurement"},
            {"温度", "°C", "temperature", "measurement"},
            {"湿度", "%", "humidity", "measurement"},
            {"压力", "bar", "pressure", "measurement"},
            {"压差", "", "pressure", "measurement"},
            {"电流", "A", "current", "measurement"},
            {"电压", "V", "voltage", "measurement"},
            {"转速", "rpm", "", "measurement"},
            {"有功功率", "kW", "power", "measurement"},
            {"功率", "W", "power", "measurement"},
            {"电能", "kWh", "energy", "total_increasing"},
            {"频率", "Hz", "frequency", "measurement"},
        };
        for (const Rule& rule : rules) {
            if (name.find(rule.name_part) == std::string::npos)
                continue;
            if (*rule.unit || !*rule.state_class || std::string(rule.name_part) == "时间") {
                EXPECT_EQ(unit, rule.unit);
            }
            EXPECT_EQ(device_class, rule.device_class);
            EXPECT_EQ(state_class, rule.state_class);
            return;
        }
        EXPECT_TRUE(state_class == "measurement") << state_class;
    }

    const Json::Value state_;
    const std::string node_id_;
};

TEST_F(Mqtt, discovery_is_what_home_assistant_expects_and_every_template_reads_the_published_state)
{
    const ToolRun run = tool(poll({"--interval", "0", "--rounds", "2", "--mqtt-discovery"}));
    ASSERT_EQ(run.status, 0) << run.output;
    // Retained: a Home Assistant that starts later finds them all, and the
    // state they read.
    TestSubscriber discovery(*broker_, "homeassistant/#");
    TestSubscriber state(*broker_, "tundrel/test/7/state");
    // 262 signals: 243 numbers (31 of them switches), 19 texts; 166 alarm points.
    discovery.wait_until([](const std::vector<Received>& got) { return got.size() >= 262 + 166; });
    ASSERT_TRUE(state.wait_until([](const std::vector<Received>& got) { return !got.empty(); }));
    const std::string state_text = state.received().back().payload;
    // Float noise: a point followed by five digits or more.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    bool noise = false;
    for (std::size_t at = state_text.find('.'); at != std::string::npos && !noise; at = state_text.find('.', at + 1))
        noise = at > 0 && digit(state_text[at - 1]) && at + 5 < state_text.size() &&
                std::all_of(state_text.begin() + static_cast<std::ptrdiff_t>(at + 1),
                            state_text.begin() + static_cast<std::ptrdiff_t>(at + 6), digit);
    EXPECT_FALSE(noise) << "float noise in the state";

    DiscoveryChecker checker(parse_json(state_text), "tundrel_test_7");
    for (const Received& message : discovery.received()) {
        EXPECT_TRUE(message.retain) << message.topic;
        checker.check(message.topic, parse_json(message.payload));
    }
    EXPECT_EQ(checker.unique_ids.size(), 262u + 166u);
    EXPECT_EQ(checker.kinds["binary_sensor "], 31);
    EXPECT_EQ(checker.kinds["sensor enum"], 19);
    EXPECT_EQ(checker.kinds["sensor energy"], 1);
    EXPECT_GE(checker.kinds["sensor duration"], 10);
}

TEST_F(Mqtt, two_sites_with_the_same_data_id_announce_distinct_devices)
{
    std::set<std::string> ids;
    for (const char* site : {"north", "south"}) {
        std::vector<std::string> args = poll({"--interval", "0", "--rounds", "1", "--mqtt-discovery"});
        args[4] = site;
        ASSERT_EQ(tool(args).status, 0);
    }
    TestSubscriber discovery(*broker_, "homeassistant/#");
    discovery.wait_until([](const std::vector<Received>& got) { return got.size() >= 2 * (262 + 166); });
    std::set<std::string> devices;
    for (const Received& message : discovery.received()) {
        const Json::Value config = parse_json(message.payload);
        EXPECT_TRUE(ids.insert(config["unique_id"].asString()).second) << config["unique_id"].asString();
        devices.insert(config["device"]["identifiers"][0].asString());
    }
    EXPECT_EQ(devices, (std::set<std::string>{"tundrel_north_7", "tundrel_south_7"}));
}

TEST_F(Mqtt, last_will_marks_the_gateway_offline_when_the_poller_is_killed)
{
    TestSubscriber availability(*broker_, "tundrel/test/gateway");
    BackgroundTool poller(poll({"--interval", "0.2"}), path("poll.log"));
    ASSERT_TRUE(availability.wait_until([](const std::vector<Received>& got) {
        return !got.empty() && got.back().payload == "online";
    })) << poller.output();
    poller.stop(SIGKILL);
    EXPECT_TRUE(availability.wait_until([](const std::vector<Received>& got) { return got.back().payload == "offline"; }));
}

// Waits until text is in the output count times.
bool wait_count(const BackgroundTool& poller, const std::string& text, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (count_of(poller.output(), text) < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "waited for '" << text << "' " << count << " times:\n" << poller.output();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::size_t discovery_count(const std::vector<Received>& got)
{
    return static_cast<std::size_t>(std::count_if(got.begin(), got.end(), [](const Received& message) {
        return message.topic.rfind("homeassistant/", 0) == 0;
    }));
}

TEST_F(Mqtt, a_broker_that_is_not_there_at_start_or_goes_away_is_tried_until_it_is_back)
{
    broker_->stop();
    BackgroundTool poller(poll({"--interval", "0.2", "--mqtt-discovery"}), path("poll.log"));
    poller.wait_for("connection refused; trying again");
    // Several attempts while it stays away, said once.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    broker_->start();
    TestSubscriber watch(*broker_, "#", "watching-restarts");
    ASSERT_TRUE(watch.wait_until([](const std::vector<Received>& got) {
        const std::vector<Received> gateway = on_topic(got, "tundrel/test/gateway");
        return !gateway.empty() && gateway.back().payload == "online" && !on_topic(got, "tundrel/test/7/state").empty();
    })) << poller.output();
    poller.wait_for("mqtt: connected to");
    EXPECT_EQ(count_of(poller.output(), "cannot connect to"), 1u) << poller.output();

    const std::size_t announced = discovery_count(watch.received());
    broker_->stop();
    poller.wait_for("mqtt: lost the broker");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    broker_->start();
    // Said connected again; discovery, availability and state published anew
    // on the new connection.
    ASSERT_TRUE(wait_count(poller, "mqtt: connected to", 2));
    const std::size_t states = on_topic(watch.received(), "tundrel/test/7/state").size();
    EXPECT_TRUE(watch.wait_until([&](const std::vector<Received>& got) {
        return discovery_count(got) >= announced + 262 + 166 &&
               on_topic(got, "tundrel/test/7/state").size() > states;
    })) << poller.output();
    EXPECT_EQ(count_of(poller.output(), "cannot connect to"), 2u) << poller.output();
    EXPECT_EQ(count_of(poller.output(), "lost the broker"), 1u) << poller.output();
    EXPECT_FALSE(holds(poller.output(), "held by another")) << poller.output();  // its own, kept
    EXPECT_EQ(poller.stop(SIGTERM), 143);
}

// In dir: a test authority (ca.pem), the broker's certificate from it
// ("server") and one from nobody the gateway trusts ("other").
bool make_certificates(const std::string& dir)
{
    const std::string make =
        "cd '" + dir + "' && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=tundrel-test-ca -keyout ca.key -out ca.pem && "
        "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext "
        "-out server.pem && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout other.key -out other.pem";
    const ToolRun made = shell(make + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return made.status == 0;
}

// The broker's listener options for TLS with one of those certificates.
std::string tls_listener(const std::string& dir, const std::string& name)
{
    return "cafile " + dir + "/ca.pem\ncertfile " + dir + "/" + name + ".pem\nkeyfile " + dir + "/" + name + ".key";
}

TEST_F(Mqtt, tls_failures_are_each_said_once_and_tried_until_a_good_broker_answers)
{
    const std::string d = dir();
    ASSERT_TRUE(make_certificates(d));
    const auto tls = [&](const std::string& name) { return tls_listener(d, name); };
    const auto serve = [&](const std::string& options) {
        broker_->stop();
        broker_->set_second_listener(options);
        broker_->start();
    };
    serve(tls("other"));
    std::vector<std::string> args = poll({"--interval", "0.2", "--mqtt-ca", d + "/ca.pem"});
    args[6] = "mqtts://127.0.0.1:" + std::to_string(broker_->second_port());
    BackgroundTool poller(args, path("poll.log"));
    poller.wait_for("not trusted");
    serve("protocol mqtt");
    poller.wait_for("TLS handshake failed");
    serve(tls("server"));
    poller.wait_for("mqtt: connected to");
    TestSubscriber gateway(*broker_, "tundrel/test/gateway", "watching-tls");
    serve("protocol mqtt");
    ASSERT_TRUE(wait_count(poller, "TLS handshake failed", 2));
    serve(tls("server"));
    ASSERT_TRUE(wait_count(poller, "mqtt: connected to", 2));
    // Published anew, not only kept by the broker.
    EXPECT_TRUE(gateway.wait_until([](const std::vector<Received>& got) {
        return std::any_of(got.begin(), got.end(),
                           [](const Received& message) { return message.payload == "online" && !message.retain; });
    })) << poller.output();
    // One line for each change of cause, none for the attempts between.
    const std::string said = poller.output();
    EXPECT_EQ(count_of(said, "not trusted"), 1u) << said;
    EXPECT_EQ(count_of(said, "cannot connect to"), 3u) << said;
    EXPECT_EQ(poller.stop(SIGTERM), 143);
}

// libmosquitto's TLS connect goes on with a socket whose connection was
// refused, at once every turn, until the keep-alive takes it for a broker
// that stopped answering: the outlet waits for the connection itself.
TEST_F(Mqtt, a_tls_broker_away_costs_next_to_no_cpu_and_is_said_refused)
{
    ASSERT_TRUE(make_certificates(dir()));
    broker_->stop();
    broker_->set_second_listener(tls_listener(dir(), "server"));
    std::vector<std::string> args = poll({"--interval", "2", "--plugin-log", "off", "--mqtt-ca", dir() + "/ca.pem"});
    const std::string address = "127.0.0.1:" + std::to_string(broker_->second_port());
    args[6] = "mqtts://" + address;
    BackgroundTool poller(args, path("poll.log"));
    // The share of a core it takes over a few seconds, from the processor
    // time it used: a loaded machine slows it, but adds none.
    const auto cpu_share = [&] {
        const double used = poller.cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(4));
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        return (poller.cpu_seconds() - used) / wall.count();
    };
    const std::string refused = "cannot connect to " + address + ": connection refused; trying again";

    poller.wait_for_round(1);
    EXPECT_LT(cpu_share(), 0.1) << "nothing listening at the start";
    poller.wait_for(refused, std::chrono::seconds(20));
    broker_->start();
    poller.wait_for("mqtt: connected to");
    broker_->stop();
    poller.wait_for("mqtt: lost the broker");
    EXPECT_LT(cpu_share(), 0.1) << "the broker gone";
    EXPECT_TRUE(wait_count(poller, refused, 2));
    EXPECT_FALSE(holds(poller.output(), "stopped answering")) << poller.output();
    EXPECT_EQ(poller.stop(SIGTERM), 143);
}

// The site id a run said it publishes as ("... under PREFIX/ as site ID").
std::string site_said(const std::string& output)
{
    const std::string mark = " as site ";
    const std::size_t from = output.find(mark);
    if (from == std::string::npos)
        return "";
    const std::size_t start = from + mark.size();
    return output.substr(start, output.find('\n', start) - start);
}

// Two site files on one machine (the service's instances) at the default
// site id: the machine's, then each file's name made fit for topics and ids.
TEST_F(Mqtt, two_site_files_at_their_defaults_share_no_topic_and_one_killed_leaves_the_other_available)
{
    // Without a site file the default stays the machine's alone.
    const RefusingPort nobody;
    const std::string machine =
        site_said(tool({"poll", "--rounds", "1", "--mqtt", "mqtt://127.0.0.1:" + std::to_string(nobody.port)}).output);
    ASSERT_FALSE(machine.empty());

    TestSubscriber watch(*broker_, "#");
    std::vector<std::unique_ptr<BackgroundTool>> gateways;
    std::vector<std::string> prefixes;
    const std::pair<std::string, std::string> files[] = {{"room 1.yaml", "room-1"}, {"hall.b+ü.yaml", "hall-b---"}};
    for (const auto& [file, stem] : files) {
        const std::string site = write_file(file, "interval: 0.2\n");
        gateways.push_back(std::make_unique<BackgroundTool>(
            std::vector<std::string>{"poll", "--config", site, "--data-id", "7", "--mqtt", broker_->url(),
                                     "--mqtt-discovery"},
            path(stem + ".log")));
        EXPECT_EQ(site_said(gateways.back()->wait_for(" as site ")), machine + "-" + stem);
        prefixes.push_back("tundrel/" + machine + "-" + stem);
    }
    const auto online = [](const std::vector<Received>& got, const std::string& topic) {
        const std::vector<Received> said = on_topic(got, topic);
        return !said.empty() && said.back().payload == "online";
    };
    ASSERT_TRUE(watch.wait_until([&](const std::vector<Received>& got) {
        return online(got, prefixes[0] + "/gateway") && online(got, prefixes[1] + "/gateway") &&
               discovery_count(got) >= 2 * (262 + 166);
    }));
    gateways[0]->stop(SIGKILL);
    ASSERT_TRUE(watch.wait_until([&](const std::vector<Received>& got) {
        return !online(got, prefixes[0] + "/gateway");
    }));
    EXPECT_TRUE(online(watch.received(), prefixes[1] + "/gateway"));
    EXPECT_FALSE(holds(gateways[1]->output(), "held by another")) << gateways[1]->output();
    // Every topic and every id belongs to one gateway only.
    std::map<std::string, std::set<std::string>> ids_of;  // by the prefix its topic or config names
    for (const Received& message : watch.received()) {
        const bool discovery = message.topic.rfind("homeassistant/", 0) == 0;
        const std::string topic = discovery ? parse_json(message.payload)["state_topic"].asString() : message.topic;
        const auto owner = std::find_if(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
            return topic.rfind(prefix + "/", 0) == 0;
        });
        ASSERT_NE(owner, prefixes.end()) << message.topic;
        if (discovery)
            ids_of[*owner].insert(parse_json(message.payload)["unique_id"].asString());
    }
    ASSERT_EQ(ids_of.size(), 2u);
    for (const std::string& id : ids_of[prefixes[0]])
        EXPECT_EQ(ids_of[prefixes[1]].count(id), 0u) << id;
}

// Topics held by a live gateway that is not this one are said at the
// connect; this gateway's own, left "online" by a run the broker has not
// given up on yet, and a gateway gone are not.
TEST_F(Mqtt, a_gateway_that_finds_its_topics_held_by_another_live_one_says_so)
{
    const std::string site = write_file("site.yaml", "interval: 0.2\n");
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string own = std::string(host) + ":" + site;
    const std::string other = "elsewhere:/etc/tundrel/hall.yaml";
    struct Case {
        const char* gateway;
        std::string holder;  // "": none kept
        std::string said;    // "": nothing
    };
    const Case cases[] = {
        {"online", other, "(" + other + ")"},
        {"online", "", "(one that does not say where it runs)"},
        {"online", own, ""},
        {"offline", other, ""},
    };
    TestSubscriber kept(*broker_, "tundrel/test/gateway/#");
    const std::string held = "mqtt: tundrel/test/gateway is held by another live gateway ";
    const auto holders = [](const std::vector<Received>& got) { return on_topic(got, "tundrel/test/gateway/holder"); };
    const std::string later = "later:/etc/tundrel/late.yaml";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gateway) + " " + c.holder);
        // An empty retained message clears what the broker keeps.
        kept.publish("tundrel/test/gateway/holder", c.holder, true);
        kept.publish("tundrel/test/gateway", c.gateway, true);
        ASSERT_TRUE(kept.wait_until([&](const std::vector<Received>& got) {
            const std::vector<Received> gateways = on_topic(got, "tundrel/test/gateway");
            return !holders(got).empty() && holders(got).back().payload == c.holder && !gateways.empty() &&
                   gateways.back().payload == c.gateway;
        }));
        const std::size_t published = holders(kept.received()).size();
        BackgroundTool poller(poll({"--config", site, "--interval", "0.2"}), path("poll.log"));
        // Its own holder published: the broker has handed it what it kept.
        ASSERT_TRUE(kept.wait_until([&](const std::vector<Received>& got) { return holders(got).size() > published; }))
            << poller.output();
        // One that says who it is afterwards is said after what was kept,
        // which is therefore all said by then.
        kept.publish("tundrel/test/gateway/holder", later);
        const std::string said = poller.wait_for(held + "(" + later + ")");
        if (c.said.empty()) {
            EXPECT_EQ(count_of(said, held), 1u) << said;
        } else {
            EXPECT_EQ(count_of(said, held), 2u) << said;
            EXPECT_LT(said.find(held + c.said), said.find(later)) << said;
        }
        EXPECT_EQ(poller.stop(SIGTERM), 143);
    }

    // Two at once: the one there first hears of the one that came.
    BackgroundTool first(poll({"--interval", "0.2"}), path("first.log"));
    first.wait_for("mqtt: connected to");
    BackgroundTool second(poll({"--config", site, "--interval", "0.2"}), path("second.log"));
    second.wait_for(held + "(" + std::string(host) + ":pid ");
    first.wait_for(held + "(" + own + ")");
}

// A point's first state is no change: with rounds made before the broker
// is there, it goes out with the states every connect publishes, once.
TEST_F(Mqtt, every_alarm_point_is_published_once_at_each_connect)
{
    // As published: a watcher subscribes again at each of its connects, and
    // what the broker kept comes to it then with the retain flag.
    const auto is_point = [](const Received& message) { return holds(message.topic, "/alarm/") && !message.retain; };
    // A connect publishes its points before the latest state.
    const auto state_after_points = [&](const std::vector<Received>& got) {
        std::size_t points = 0;
        for (const Received& message : got) {
            points += is_point(message) ? 1 : 0;
            if (points >= 166 && message.topic == "tundrel/test/7/state")
                return true;
        }
        return false;
    };
    std::unique_ptr<BackgroundTool> poller;
    for (const char* connect : {"first", "again"}) {
        SCOPED_TRACE(connect);
        // A watcher of its own for each connect, there before the broker
        // goes: one that saw the connect before may be handed its last
        // messages again, not yet acknowledged when the broker stopped.
        TestSubscriber watch(*broker_, "tundrel/test/7/#", std::string("watching-points-") + connect);
        broker_->stop();
        if (!poller) {
            poller = std::make_unique<BackgroundTool>(poll({"--interval", "0.2"}), path("poll.log"));
            poller->wait_for_round(2);
        } else {
            poller->wait_for("mqtt: lost the broker");
        }
        broker_->start();
        ASSERT_TRUE(watch.wait_until(state_after_points)) << poller->output();
        std::map<std::string, std::size_t> per_point;
        for (const Received& message : watch.received())
            if (is_point(message))
                ++per_point[message.topic];
        EXPECT_EQ(per_point.size(), 166u);
        for (const auto& [topic, count] : per_point)
            EXPECT_EQ(count, 1u) << topic;
    }
    EXPECT_EQ(poller->stop(), 130);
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
    TestSubscriber alarms(*broker_, "tundrel/test/7/alarm/#", "watching-alarms");
    poller.wait_for("mqtt: connected to");
    broker_->stop();
    const std::string before = poller.wait_for("alarm cleared: 火警故障");
    ASSERT_LT(before.find("mqtt: lost the broker"), before.find("alarm became active: 火警故障")) << before;

    broker_->start();
    // The changes in the order they happened, then every point's state as of
    // now; the subscriber's session kept whatever came before it was back.
    using Change = std::pair<std::string, std::string>;
    const std::vector<Change> expected = {
        {fire_alarm, "ON"}, {phase_alarm, "ON"}, {fire_alarm, "OFF"}, {fire_alarm, "OFF"}, {phase_alarm, "ON"}};
    const auto changes = [](const std::vector<Received>& got) {
        std::vector<Change> seen;
        for (const Received& message : got)
            if (message.topic == fire_alarm || message.topic == phase_alarm)
                seen.emplace_back(message.topic, message.payload);
        return seen;
    };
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

TEST_F(Mqtt, writes_go_through_only_to_registers_and_values_the_site_allows)
{
    TestSubscriber results(*broker_, "tundrel/test/7/set/result");
    TestSubscriber state(*broker_, "tundrel/test/7/state");
    // 117 (一键MAX设定) is a switch: its map allows 0 and 1.
    const std::string site = write_file("site.yaml", "mqtt:\n"
                                                     "  writes:\n"
                                                     "    8: {min: 160, max: 320}\n"
                                                     "    13:\n"
                                                     "    117:\n");
    BackgroundTool poller(poll({"--interval", "0.2", "--config", site}), path("poll.log"));
    poller.wait_for("mqtt: connected to");
    poller.wait_for_round(2);

    // Clearing a retained request is no request: it goes first and is never
    // answered, as the count of answers below shows.
    results.publish("tundrel/test/7/set/holding/8", "", true);
    const std::string huge(1 << 20, 'x');
    const std::pair<std::string, std::string> asked[] = {
        {"8", "230"}, {"9", "1"}, {"13", "70000"}, {"8", "65535"}, {"117", "2"}, {"13", huge},
    };
    for (const auto& [address, value] : asked)
        results.publish("tundrel/test/7/set/holding/" + address, value);
    ASSERT_TRUE(results.wait_until([](const std::vector<Received>& got) { return got.size() == 6; }))
        << poller.output();
    std::multiset<std::string> outcomes;
    for (const Received& message : results.received()) {
        EXPECT_LT(message.payload.size(), 200u);  // a refusal repeats a short prefix only
        outcomes.insert(parse_json(message.payload)["result"].asString());
        EXPECT_EQ(parse_json(message.payload)["unit"], "7") << message.payload;
    }
    EXPECT_EQ(outcomes, (std::multiset<std::string>{"confirmed", "refused: register 9 is not writable",
                                                    "refused: the value must be a whole number from 0 to 65535",
                                                    "refused: the value must be a whole number from 0 to 65535",
                                                    "refused: register 8 takes 160 to 320",
                                                    "refused: register 117 takes 0 to 1"}));
    EXPECT_TRUE(state.wait_until([](const std::vector<Received>& got) {
        return !got.empty() && holds(got.back().payload, "\"回风温度设定目标值\":23.0");
    }));
    EXPECT_TRUE(holds(poller.output(), "holding register 8 set to 230 over MQTT: confirmed")) << poller.output();
}

TEST_F(Mqtt, a_unit_gone_is_offline_and_a_write_asked_meanwhile_expires_and_is_never_made)
{
    auto unit = std::make_unique<BackgroundUnit>(dir());
    const std::string address = unit->address();
    TestSubscriber watch(*broker_, "tundrel/test/#");
    BackgroundTool poller(poll({"--tcp", address, "--interval", "0.2", "--timeout-ms", "300", "--mqtt-writes", "8",
                                "--mqtt-write-deadline", "1"}),
                          path("poll.log"));
    const auto availability = [](const char* payload) {
        return [payload](const std::vector<Received>& got) {
            const std::vector<Received> said = on_topic(got, "tundrel/test/7/availability");
            return !said.empty() && said.back().payload == payload;
        };
    };
    ASSERT_TRUE(watch.wait_until(availability("online"))) << poller.output();
    EXPECT_EQ(on_topic(watch.received(), "tundrel/test/gateway").back().payload, "online");

    unit.reset();  // SIGKILL: the line is lost, and with it the unit
    poller.wait_for("line down: tcp " + address);
    ASSERT_TRUE(watch.wait_until(availability("offline"))) << poller.output();
    // Home Assistant's view: the gateway is alive, the unit is not, so with
    // availability_mode all its entities are unavailable.
    EXPECT_EQ(on_topic(watch.received(), "tundrel/test/gateway").back().payload, "online");

    watch.publish("tundrel/test/7/set/holding/8", "230");
    ASSERT_TRUE(watch.wait_until([](const std::vector<Received>& got) {
        return !on_topic(got, "tundrel/test/7/set/result").empty();
    }));
    EXPECT_EQ(parse_json(on_topic(watch.received(), "tundrel/test/7/set/result")[0].payload)["result"], "expired");

    BackgroundTool restarted({"simulate", "--tcp", address}, path("unit2.log"));
    restarted.wait_for("; Ctrl-C stops it");
    ASSERT_TRUE(watch.wait_until(availability("online"))) << poller.output();
    const std::size_t rounds = on_topic(watch.received(), "tundrel/test/7/round").size();
    watch.wait_until([&](const std::vector<Received>& got) { return on_topic(got, "tundrel/test/7/round").size() > rounds + 5; });
    EXPECT_FALSE(holds(poller.output(), "over MQTT")) << poller.output();
    EXPECT_EQ(on_topic(watch.received(), "tundrel/test/7/set/result").size(), 1u);
    EXPECT_TRUE(holds(on_topic(watch.received(), "tundrel/test/7/state").back().payload, "\"回风温度设定目标值\":24.0"));
    EXPECT_EQ(poller.stop(), 130);
}

TEST_F(Mqtt, a_unit_silent_behind_a_live_gateway_goes_offline_after_its_failed_rounds)
{
    BackgroundUnit unit(dir(), {"--drop", "every:1"});
    TestSubscriber availability(*broker_, "tundrel/test/7/availability");
    BackgroundTool poller(poll({"--tcp", unit.address(), "--interval", "0.2", "--timeout-ms", "200"}),
                          path("poll.log"));
    const std::string said = poller.wait_for("round 3: ");
    EXPECT_TRUE(availability.wait_until([](const std::vector<Received>& got) {
        return !got.empty() && got.back().payload == "offline";
    })) << poller.output();
    EXPECT_FALSE(holds(said, "line down")) << said;
    EXPECT_EQ(poller.stop(), 130);
}

TEST_F(Mqtt, without_writes_allowed_a_set_request_changes_nothing)
{
    TestSubscriber state(*broker_, "tundrel/test/7/state");
    BackgroundTool poller(poll({"--interval", "0.2"}), path("poll.log"));
    poller.wait_for("mqtt: connected to");
    state.publish("tundrel/test/7/set/holding/8", "230");
    poller.wait_for_round(5);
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

    unsetenv("TUNDREL_MQTT_USER");
    unsetenv("TUNDREL_MQTT_PASSWORD");
    const ToolRun refused = tool(poll({"--interval", "0", "--rounds", "2"}));
    EXPECT_TRUE(holds(refused.output, "the broker refused the connection: Connection Refused: not authorised."))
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
