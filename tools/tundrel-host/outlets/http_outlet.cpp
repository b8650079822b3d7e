#include "outlets/http_outlet.h"

#include "hosting/event_log.h"
#include "options/options.h"
#include "outlets/listen_address.h"
#include "outlets/live_page.h"
#include "outlets/metrics.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdlib>
#include <optional>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr char metrics_type[] = "text/plain; version=0.0.4; charset=utf-8";
// What a GET carries besides its headers: nothing.
constexpr std::size_t max_body = 1024;

// A query's value of `name`, as it stands: unit names need no decoding.
std::optional<std::string> query_value(beast::string_view query, beast::string_view name)
{
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const beast::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name)
            return std::string(equals == beast::string_view::npos ? beast::string_view() : pair.substr(equals + 1));
        query = amp == beast::string_view::npos ? beast::string_view() : query.substr(amp + 1);
    }
    return std::nullopt;
}

void set_body(http::response<http::string_body>& response, const char* type, std::string body)
{
    response.set(http::field::content_type, type);
    response.body() = std::move(body);
}

http::response<http::string_body> answer(const http::request<http::string_body>& request, const SiteState& site)
{
    http::response<http::string_body> response(http::status::ok, request.version());
    response.keep_alive(request.keep_alive());
    const beast::string_view target = request.target();
    const std::size_t question = target.find('?');
    const beast::string_view path = target.substr(0, question);
    const beast::string_view query =
        question == beast::string_view::npos ? beast::string_view() : target.substr(question + 1);
    constexpr beast::string_view unit_path = "/unit/";
    constexpr char html[] = "text/html; charset=utf-8";
    const auto now = std::chrono::system_clock::now();
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        response.result(http::status::method_not_allowed);
        response.set(http::field::allow, "GET, HEAD");
    } else if (path == "/metrics") {
        set_body(response, metrics_type, render_metrics(site.unit_views(), site.line_views()) + site.more_metrics());
    } else if (path == "/") {
        set_body(response, html,
                 site.units().size() == 1 ? std::string(live_page_html)
                                          : site_page(site_document(site.unit_views(), now)));
    } else if (path.substr(0, unit_path.size()) == unit_path &&
               site.unit(std::string(path.substr(unit_path.size()))) != nullptr) {
        set_body(response, html, live_page_html);
    } else if (path == "/api/snapshot") {
        const std::optional<std::string> name = query_value(query, "unit");
        const LiveState* unit = site.unit(name ? *name : site.units()[0].name);
        if (unit == nullptr) {
            response.result(http::status::not_found);
        } else {
            response.set(http::field::cache_control, "no-store");
            set_body(response, "application/json", compact_json(page_document(unit->view(), now)));
        }
    } else if (path == "/api/site") {
        response.set(http::field::cache_control, "no-store");
        set_body(response, "application/json", compact_json(site_document(site.unit_views(), now)));
    } else {
        response.result(http::status::not_found);
    }
    response.prepare_payload();
    if (request.method() == http::verb::head)
        response.body().clear();
    return response;
}

// One client's connection: requests one after the other, each within the
// deadline.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, const SiteState& state, int& clients)
        : stream_(std::move(socket)), state_(state), clients_(clients)
    {
        ++clients_;
    }
    ~Connection() { --clients_; }

    void read()
    {
        parser_.emplace();
        parser_->body_limit(max_body);
        stream_.expires_after(HttpOutlet::request_deadline);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             if (!error)
                                 self->respond();
                         });
    }

private:
    void respond()
    {
        response_ = answer(parser_->get(), state_);
        stream_.expires_after(HttpOutlet::request_deadline);
        http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (!error && self->response_.keep_alive())
                self->read();
        });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    const SiteState& state_;
    int& clients_;
};

}  // namespace

struct HttpOutlet::Server {
    explicit Server(const SiteState& site) : state(site) {}

    void accept()
    {
        acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (error == asio::error::operation_aborted)
                return;
            if (!error && clients < max_clients)
                std::make_shared<Connection>(std::move(socket), state, clients)->read();
            accept();
        });
    }

    // Before io: the connections its end destroys still count themselves out.
    int clients = 0;  // on the server's thread only
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    const SiteState& state;
    std::thread thread;
};

HttpOutlet::HttpOutlet(const std::string& address, const SiteState& site) : server_(std::make_unique<Server>(site))
{
    url_ = "http://" + listen_at(server_->acceptor, address, "http", "HTTP") + "/";
    server_->accept();
    server_->thread = std::thread([this] { server_->io.run(); });
}

HttpOutlet::~HttpOutlet()
{
    // Clients in the middle of a request are dropped, not waited for.
    server_->io.stop();
    server_->thread.join();
}
