// tundrel-host poll --http: /metrics as Prometheus's own checker reads it,
// the live page as headless Chromium renders it, and a server that slow
// clients can neither stop nor keep from exiting.
#include "background_tool.h"
#include "tool_runner.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/value.h>
#include <json/reader.h>
#include <json/writer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
             "\ntundrel_unit_up{" + unit + "} 1\n",
             "\ntundrel_last_round_timestamp_seconds{" + unit + "} 1",
             "\ntundrel_line_exchanges_total{line=\"tcp " + unit_address() + "\"} ",
             "\ntundrel_line_busy_ratio{line=\"tcp " + unit_address() + "\"} ",
             "\ntundrel_line_missed_rounds_total{line=\"tcp " + unit_address() + "\"} 0\n",
         })
        EXPECT_TRUE(holds(metrics, line)) << line;
    EXPECT_GE(number_after(metrics, "\ntundrel_rounds_completed_total{" + unit + "} "), 2) << metrics;
    // The texts have no gauge.
    EXPECT_FALSE(holds(metrics, "name=\"开关机\""));
}

// Clients that open a connection and send their request a byte at a time,
// for as long as they live: each byte is within any per-read time-out.
class TricklingClients {
public:
    TricklingClients(int port, int count)
    {
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            sockets_.push_back(fd);
        }
        thread_ = std::thread([this] {
            const std::string request = "GET /metrics HTTP/1.1\r\nX-Slow: " + std::string(4096, 'a');
            for (std::size_t at = 0; !stop_ && at < request.size(); ++at) {
                for (const int fd : sockets_)
                    (void)!send(fd, &request[at], 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~TricklingClients()
    {
        stop_ = true;
        thread_.join();
        for (const int fd : sockets_)
            close(fd);
    }

private:
    std::vector<int> sockets_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(Http, slow_clients_hold_neither_metrics_nor_the_exit)
{
    start();
    // More than any small pool of workers and than the server keeps open;
    // they trickle for minutes, so a server that waits on them fails both
    // bounds below by far.
    TricklingClients slow(port_, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int scrape = 0; scrape < 8; ++scrape) {
        const auto asked = std::chrono::steady_clock::now();
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30, 0);
        const httplib::Result result = client.Get("/metrics");
        ASSERT_TRUE(result) << "scrape " << scrape;
        EXPECT_EQ(result->status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    }
    EXPECT_EQ(poller_->stop(SIGTERM, std::chrono::seconds(5)), 143) << poller_->output();
}

TEST_F(Http, addresses_take_ipv6_in_brackets)
{
    struct Case {
        const char* address;
        bool taken;
    };
    const Case cases[] = {{"[::1]:0", true}, {"::1:0", false}, {"[::1:0", false}, {"127.0.0.1:99999", false}};
    for (const Case& c : cases) {
        const ToolRun run = tool({"poll", "--rounds", "1", "--http", c.address});
        EXPECT_EQ(run.status, c.taken ? 0 : 2) << c.address << "\n" << run.output;
        EXPECT_EQ(holds(run.output, "serving the live page and /metrics on http://[::1]:"), c.taken) << run.output;
    }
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
    // In tenths, as the overview shows it: 24.0, not 24.
    EXPECT_TRUE(holds(dom, "<tr data-name=\"回风温度设定目标值\"><td>回风温度设定目标值</td><td class=\"v\">24.0</td>"
                           "<td class=\"u\">°C</td></tr>"))
        << dom;
    EXPECT_TRUE(holds(dom, "<title>Unit 1 — tundrel</title>")) << dom;
    EXPECT_TRUE(holds(dom, "<h1 id=\"heading\">Unit 1</h1>")) << dom;
    // A unit alone is the whole site: there is no overview to go back to.
    EXPECT_TRUE(holds(dom, "<nav id=\"overview\" hidden=\"\">")) << dom;
    EXPECT_TRUE(holds(dom, "<tr data-name=\"开关机\"><td>开关机</td><td class=\"v\">开机</td>")) << dom;
    EXPECT_TRUE(holds(dom, "<h2>Temperatures and humidity</h2>")) << dom;
    EXPECT_TRUE(holds(dom, "<polyline points=")) << dom;
    // Nothing the page needs comes from elsewhere.
    for (const char* fetched : {"src=\"http", "href=\"http", "src=\"//", "href=\"//"})
        EXPECT_FALSE(holds(dom, fetched)) << fetched << "\n" << dom;
}

// Headless Chromium driven over its DevTools protocol: a page opened at a
// given window width, scripts evaluated in it and screenshots taken, as a
// phone or a desk shows it.
class Browser {
public:
    Browser(const std::string& profile, int width)
    {
        pid_ = fork();
        if (pid_ == 0) {
            // A test that dies takes the browser with it: left behind, it
            // would hold the test's output open and ctest would wait for ever.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const std::string window = "--window-size=" + std::to_string(width) + ",900";
            const std::string data = "--user-data-dir=" + profile;
            execlp("chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                   "--no-first-run", "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--hide-scrollbars", "--remote-debugging-port=0", window.c_str(), data.c_str(),
                   "about:blank", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Chromium says where it listens in a file of its profile.
        std::string port, path;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(std::ifstream(profile + "/DevToolsActivePort") >> port >> path)) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("chromium gave no DevTools port");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        namespace asio = boost::asio;
        asio::ip::tcp::resolver resolver(io_);
        asio::connect(socket_.next_layer(), resolver.resolve("127.0.0.1", port));
        socket_.handshake("127.0.0.1:" + port, path);
        const Json::Value target = call("Target.createTarget", "{\"url\":\"about:blank\"}");
        session_ = call("Target.attachToTarget",
                        "{\"targetId\":\"" + target["targetId"].asString() + "\",\"flatten\":true}")["sessionId"]
                       .asString();
        // A headless window is never narrower than 500: a phone's width is
        // emulated, as its browser would show the page.
        call("Emulation.setDeviceMetricsOverride",
             "{\"width\":" + std::to_string(width) + ",\"height\":900,\"deviceScaleFactor\":1,\"mobile\":" +
                 (width < 600 ? "true" : "false") + "}",
             session_);
    }
    ~Browser()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    // Opens url and waits until its script has shown what it fetched.
    bool open(const std::string& url)
    {
        call("Page.navigate", "{\"url\":\"" + url + "\"}", session_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (evaluate("document.readyState === 'complete' && document.body.dataset.loaded === 'yes'") != "true") {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    // The value of a script's expression, as JSON text.
    std::string evaluate(const std::string& expression)
    {
        Json::Value params(Json::objectValue);
        params["expression"] = expression;
        params["returnByValue"] = true;
        const Json::Value result = call("Runtime.evaluate", compact(params), session_);
        return compact(result["result"]["value"]);
    }

    // The page as shown, as PNG.
    std::string screenshot()
    {
        const std::string base64 = call("Page.captureScreenshot", "{}", session_)["data"].asString();
        std::string png;
        int bits = 0;
        std::uint32_t value = 0;
        for (const char c : base64) {
            const char* found = std::strchr(alphabet, c);
            if (c == '=' || found == nullptr)
                continue;
            // Fewer than 8 bits wait at any time: 16 are enough to keep.
            value = (value << 6 | static_cast<std::uint32_t>(found - alphabet)) & 0xffff;
            if ((bits += 6) >= 8) {
                png += static_cast<char>(value >> (bits -= 8) & 0xff);
            }
        }
        return png;
    }

private:
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    static std::string compact(const Json::Value& value)
    {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        return Json::writeString(writer, value);
    }

    Json::Value call(const std::string& method, const std::string& params, const std::string& session = {})
    {
        const int id = ++last_id_;
        socket_.write(boost::asio::buffer("{\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                                          "\",\"params\":" + params +
                                          (session.empty() ? "" : ",\"sessionId\":\"" + session + "\"") + "}"));
        for (;;) {
            boost::beast::flat_buffer buffer;
            socket_.read(buffer);
            Json::Value message;
            std::istringstream(boost::beast::buffers_to_string(buffer.data())) >> message;
            if (message["id"] == id) {
                if (message.isMember("error"))
                    throw std::runtime_error(method + ": " + compact(message["error"]));
                return message["result"];
            }
        }
    }

    pid_t pid_ = -1;
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket_{io_};
    std::string session_;
    int last_id_ = 0;
};

// What of the page lies outside the window across, and the smallest text
// height, as {"width": ..., "scroll": ..., "outside": [...], "smallest": ...}.
constexpr char layout_check[] = R"(JSON.stringify((() => {
  const width = document.documentElement.clientWidth, outside = [];
  let smallest = 1000;
  for (const e of document.querySelectorAll("h1, h2, p, li, td, th, #status span, .legend span, svg text")) {
    const r = e.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    if (r.left < -0.5 || r.right > width + 0.5) outside.push(e.textContent.slice(0, 40));
    if (e.tagName === "text") smallest = Math.min(smallest, r.height);
  }
  return {width, scroll: document.documentElement.scrollWidth, outside, smallest};
})()))";

// What a unit's page says of itself: {"title", "heading", "back": a link to
// the overview shown, "no_readings": the note shown instead of a plot,
// "plot_height": the plot's height on the page}.
constexpr char unit_page_check[] = R"(({
  title: document.title,
  heading: document.querySelector("h1").textContent,
  back: [...document.querySelectorAll("a[href='/']")].some(a => a.getClientRects().length > 0),
  no_readings: document.body.innerText.includes("No readings in the last hour."),
  plot_height: document.getElementById("trend").getBoundingClientRect().height}))";

// The overview's count of active alarms of a unit.
std::string alarm_cell(const std::string& unit)
{
    return "document.querySelector('a[href=\"/unit/" + unit +
           "\"]').closest('tr').querySelector('[data-label=\"active alarms\"]').textContent";
}

// Both pages at a phone's width and a desk's: nothing cut off, chart labels
// readable, and a unit that does not answer shown as such, with its age.
TEST_F(Http, pages_at_a_phone_and_a_desk_width_show_everything_and_what_the_units_are_doing)
{
    // Unit b's slave never answers: it is unreachable once its first rounds
    // failed, while a answers.
    BackgroundUnit sim(dir());
    const std::string site = write_file("site.yaml", "lines:\n"
                                                     "  - tcp: " + sim.address() + "\n"
                                                     "    timeout-ms: 200\n"
                                                     "    units:\n"
                                                     "      - {name: a, slave: 1, data-id: 1}\n"
                                                     "      - {name: b, slave: 77, data-id: 2}\n");
    poller_ = std::make_unique<BackgroundTool>(
        std::vector<std::string>{"poll", "--config", site, "--interval", "0.2", "--http", "127.0.0.1:0"},
        path("poll.log"));
    const std::string said = poller_->wait_for("b: unreachable");
    port_ = number_after(said, "on http://127.0.0.1:");
    ASSERT_GT(port_, 0) << said;
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    for (const int width : {390, 1280}) {
        SCOPED_TRACE(width);
        Browser browser(path("chromium-" + std::to_string(width)), width);
        for (const char* page : {"/", "/unit/a", "/unit/b"}) {
            SCOPED_TRACE(page);
            ASSERT_TRUE(browser.open(base + page));
            const Json::Value layout = parse_json(parse_json(browser.evaluate(layout_check)).asString());
            EXPECT_EQ(layout["width"].asInt(), width);
            EXPECT_LE(layout["scroll"].asInt(), width) << layout;
            EXPECT_EQ(layout["outside"].size(), 0u) << layout;
            if (std::string(page) != "/") {
                EXPECT_GE(layout["smallest"].asDouble(), 10) << layout;  // chart labels a person can read
            }
            const std::string png = browser.screenshot();
            std::ofstream(path("page-" + std::to_string(width) + std::string(page).replace(0, 1, "-") + ".png"))
                << png;
            ASSERT_GT(png.size(), 24u);
            // The screenshot is as wide as the window: the page drew nothing past it.
            const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(png[at]); };
            EXPECT_EQ(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19), width);
        }
        const std::string b = browser.evaluate("document.getElementById('state-text').textContent");
        EXPECT_TRUE(holds(b, "Unreachable for ")) << b;
        EXPECT_EQ(browser.evaluate("document.getElementById('state').hidden"), "false");
        // Unit b never answered: its page names it, leads back to the
        // overview and draws no plot around readings it never had.
        const Json::Value shown_b = parse_json(browser.evaluate(unit_page_check));
        EXPECT_EQ(shown_b["title"].asString(), "Unit b — tundrel") << shown_b;
        EXPECT_EQ(shown_b["heading"].asString(), "Unit b") << shown_b;
        EXPECT_TRUE(shown_b["back"].asBool()) << shown_b;
        EXPECT_TRUE(shown_b["no_readings"].asBool()) << shown_b;
        EXPECT_EQ(shown_b["plot_height"].asDouble(), 0) << shown_b;
        ASSERT_TRUE(browser.open(base + "/unit/a"));
        EXPECT_EQ(browser.evaluate("document.getElementById('state').hidden"), "true");
        EXPECT_TRUE(holds(browser.evaluate("document.getElementById('alarm-none').textContent"), "No alarm active."));
        const Json::Value shown_a = parse_json(browser.evaluate(unit_page_check));
        EXPECT_EQ(shown_a["heading"].asString(), "Unit a") << shown_a;
        EXPECT_TRUE(shown_a["back"].asBool()) << shown_a;
        EXPECT_FALSE(shown_a["no_readings"].asBool()) << shown_a;
        EXPECT_GT(shown_a["plot_height"].asDouble(), 100) << shown_a;
        ASSERT_TRUE(browser.open(base + "/"));
        EXPECT_TRUE(holds(browser.evaluate("document.body.textContent"), "unreachable for ")) << width;
        // a answered with no alarm; b never answered, so it has no count.
        EXPECT_EQ(browser.evaluate(alarm_cell("a")), "\"0\"");
        EXPECT_EQ(browser.evaluate(alarm_cell("b")), "\"-\"");
    }
    // The documents' numbers are as rounded as the MQTT state's: no
    // 25.100000381469727 from a single-precision quotient.
    for (const char* document : {"/api/snapshot?unit=a", "/api/site"}) {
        const std::string text = get(document);
        std::smatch noise;
        EXPECT_FALSE(std::regex_search(text, noise, std::regex("[0-9]\\.[0-9]{7,}|[0-9]e-")))
            << document << ": " << noise.str() << "\n" << text;
        EXPECT_TRUE(holds(text, "回风温度") || holds(text, "return_air")) << text;
    }
    EXPECT_EQ(parse_json(get("/api/snapshot?unit=b"))["state"], "unreachable");
}

TEST_F(Http, a_unit_gone_leaves_a_break_in_its_trend_and_says_since_when)
{
    auto sim = std::make_unique<BackgroundUnit>(dir());
    poller_ = std::make_unique<BackgroundTool>(
        std::vector<std::string>{"poll", "--tcp", sim->address(), "--interval", "0.2", "--http", "127.0.0.1:0"},
        path("poll.log"));
    const std::string said = poller_->wait_for_round(2);
    port_ = number_after(said, "on http://127.0.0.1:");
    ASSERT_GT(port_, 0) << said;
    sim.reset();
    Json::Value page;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        page = parse_json(get("/api/snapshot"));
    } while (page["state"] == "ok" && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(page["state"] == "line down" || page["state"] == "unreachable") << page;
    EXPECT_GE(page["state_age_s"].asDouble(), 0);
    // The last point is a break, at the time the unit went; the page draws
    // up to now, not up to the last reading.
    const Json::Value& trend = page["trend"];
    const Json::ArrayIndex last = trend["t"].size() - 1;
    ASSERT_GE(trend["t"].size(), 2u) << page;
    for (const Json::Value& series : trend["series"]) {
        EXPECT_TRUE(series[last].isNull()) << page;
        EXPECT_TRUE(series[0].isNumeric()) << page;
    }
    EXPECT_GE(page["now"].asDouble(), trend["t"][last].asDouble());
}

TEST_F(Http, a_unit_that_has_not_answered_yet_is_waiting_and_not_up)
{
    // Slave 77 never answers, and its first time-out is long: the first
    // round is still under way while the test looks.
    BackgroundUnit sim(dir());
    const std::string site = write_file("site.yaml", "lines:\n"
                                                     "  - tcp: " + sim.address() + "\n"
                                                     "    timeout-ms: 5000\n"
                                                     "    units:\n"
                                                     "      - {name: b, slave: 77, data-id: 2}\n");
    poller_ = std::make_unique<BackgroundTool>(
        std::vector<std::string>{"poll", "--config", site, "--http", "127.0.0.1:0"}, path("poll.log"));
    const std::string said = poller_->wait_for("serving the live page");
    port_ = number_after(said, "on http://127.0.0.1:");
    ASSERT_GT(port_, 0) << said;
    const std::string metrics = get("/metrics");
    const std::size_t up = metrics.find("\ntundrel_unit_up{unit=\"b\",");
    ASSERT_NE(up, std::string::npos) << metrics;
    EXPECT_EQ(number_after(metrics.substr(up), "} "), 0) << metrics;
    const Json::Value page = parse_json(get("/api/snapshot"));
    EXPECT_EQ(page["state"], "waiting") << page;
    EXPECT_GE(page["state_age_s"].asDouble(), 0);
}

}  // namespace
