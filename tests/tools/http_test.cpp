// tundrel-host poll --http: /metrics as Prometheus's own checker reads it,
// and the live page as headless Chromium renders it.
#include "background_tool.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <string>

namespace {

// The decimal number right after the first occurrence of head, or -1.
int number_after(const std::string& text, const std::string& head)
{
    const std::size_t at = text.find(head);
    if (at == std::string::npos)
        return -1;
    const std::size_t start = at + head.size();
    const std::size_t end = text.find_first_not_of("0123456789", start);
    return end == start ? -1 : std::stoi(text.substr(start, end - start));
}

class Http : public ToolTest {
protected:
    // Starts poll on a free port with the fire alarm (discrete input 1)
    // raised from the start, and waits for its third round.
    void start(std::vector<std::string> more = {})
    {
        const std::string scenario = write_file("fire.yaml", "- {at: 0, discrete_input: 1, value: 1}\n");
        std::vector<std::string> args = {"poll", "--interval", "0.2", "--http", "127.0.0.1:0", "--scenario", scenario};
        args.insert(args.end(), more.begin(), more.end());
        poller_ = std::make_unique<BackgroundTool>(args, path("poll.log"));
        const std::string said = poller_->wait_for("round 3: ");
        port_ = number_after(said, "on http://127.0.0.1:");
        ASSERT_GT(port_, 0) << said;
        const std::string head = "built-in simulated unit on tcp ";
        const std::size_t at = said.find(head);
        ASSERT_NE(at, std::string::npos) << said;
        unit_address_ = said.substr(at + head.size(), said.find('\n', at) - at - head.size());
    }

    // Where the built-in simulated unit serves: "127.0.0.1:PORT".
    const std::string& unit_address() const { return unit_address_; }

    std::string get(const std::string& target)
    {
        httplib::Client client("127.0.0.1", port_);
        const httplib::Result result = client.Get(target.c_str());
        EXPECT_TRUE(result) << target;
        if (!result)
            return {};
        EXPECT_EQ(result->status, 200) << target;
        return result->body;
    }

    std::unique_ptr<BackgroundTool> poller_;
    int port_ = 0;
    std::string unit_address_;
};

TEST_F(Http, metrics_pass_promtool_and_show_signals_alarms_and_rounds)
{
    // The first round fails at its fifth request with exception 2.
    start({"--exception", "2:requests:5"});
    const std::string metrics = get("/metrics");
    write_file("metrics.txt", metrics);
    const ToolRun check = shell("promtool check metrics < '" + path("metrics.txt") + "'");
    EXPECT_EQ(check.status, 0) << check.output << "\n" << metrics;

    // Every series of the unit names it and its line.
    const std::string unit = "unit=\"1\",line=\"tcp " + unit_address() + "\"";
    for (const std::string& line : {
             std::string("# TYPE tundrel_input_register_7_celsius gauge\n"),
             "\ntundrel_holding_register_8_celsius{" + unit + ",name=\"回风温度设定目标值\"} 24\n",
             "\ntundrel_input_register_8_ratio{" + unit + ",name=\"回风湿度当前值\"} 0.",
             "\ntundrel_input_register_21_seconds{" + unit + ",name=\"风机运行累计时间\"} ",
             "\ntundrel_alarm_active{" + unit + ",point=\"2\",name=\"火警故障\"} 1\n",
             "\ntundrel_alarm_active{" + unit + ",point=\"3\",name=\"电源相序故障\"} 0\n",
             "\ntundrel_rounds_failed_total{" + unit + ",block=\"5\",reason=\"exception\"} 1\n",
             std::string("# TYPE tundrel_round_duration_seconds histogram\n"),
             "\ntundrel_line_up{" + unit + "} 1\n",
             "\ntundrel_unit_reachable{" + unit + "} 1\n",
             "\ntundrel_line_exchanges_total{line=\"tcp " + unit_address() + "\"} ",
             "\ntundrel_line_busy_ratio{line=\"tcp " + unit_address() + "\"} ",
             "\ntundrel_line_missed_rounds_total{line=\"tcp " + unit_address() + "\"} 0\n",
         })
        EXPECT_TRUE(holds(metrics, line)) << line;
    EXPECT_GE(number_after(metrics, "\ntundrel_rounds_completed_total{" + unit + "} "), 2) << metrics;
    // The texts have no gauge.
    EXPECT_FALSE(holds(metrics, "name=\"开关机\""));
}

TEST_F(Http, live_page_in_headless_chromium_shows_the_values_and_the_raised_alarm)
{
    start();
    const std::string profile = path("chromium-profile");
    const ToolRun browser = shell(
        "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync --user-data-dir='" +
        profile + "' --virtual-time-budget=5000 --dump-dom http://127.0.0.1:" + std::to_string(port_) + "/");
    ASSERT_EQ(browser.status, 0) << browser.output;
    const std::string& dom = browser.output;
    EXPECT_TRUE(holds(dom, "data-loaded=\"yes\"")) << dom;
    EXPECT_TRUE(holds(dom, "<section id=\"alarms\" class=\"active\">")) << dom;
    EXPECT_TRUE(holds(dom, "<li>火警故障 — since ")) << dom;
    EXPECT_TRUE(holds(dom, "<b id=\"line\" class=\"good\">up</b>")) << dom;
    EXPECT_TRUE(holds(dom, "<tr data-name=\"回风温度设定目标值\"><td>回风温度设定目标值</td><td class=\"v\">24</td>"
                           "<td class=\"u\">°C</td></tr>"))
        << dom;
    EXPECT_TRUE(holds(dom, "<tr data-name=\"开关机\"><td>开关机</td><td class=\"v\">开机</td>")) << dom;
    EXPECT_TRUE(holds(dom, "<h2>Temperatures and humidity</h2>")) << dom;
    EXPECT_TRUE(holds(dom, "<polyline points=")) << dom;
    // Nothing the page needs comes from elsewhere.
    for (const char* fetched : {"src=\"http", "href=\"http", "src=\"//", "href=\"//"})
        EXPECT_FALSE(holds(dom, fetched)) << fetched << "\n" << dom;
}

}  // namespace
