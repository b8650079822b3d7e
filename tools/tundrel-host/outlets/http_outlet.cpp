#include "outlets/http_outlet.h"

#include "hosting/event_log.h"
#include "options/options.h"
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

constexpr char default_host[] = "127.0.0.1";
constexpr char metrics_type[] = "text/plain; version=0.0.4; charset=utf-8";
// What a GET carries besides its headers: nothing.
constexpr std::size_t max_body = 1024;

struct Address {
    std::string host;
    int port;
};

Address split_address(const std::string& address)
{
    const auto bad = [&] {
        return UsageError("--http wants [HOST:]PORT or [IPv6]:PORT with a port from 0 to 65535, not '" +
                          address + "'");
    };
    const std::size_t colon = address.rfind(':');
    std::string host = colon == std::string::npos || colon == 0 ? default_host : address.substr(0, colon);
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            throw bad();
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        throw bad();  // an IPv6 address without brackets: where would its port be?
    }
    const std::string port = colon == std::string::npos ? address : address.substr(colon + 1);
    char* end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || number < 0 || number > 65535)
        throw bad();
    return {host, static_cast<int>(number)};
}

http::response<http::string_body> answer(const http::request<http::string_body>& request, const LiveState& state)
{
    http::response<http::string_body> response(http::status::ok, request.version());
    response.keep_alive(request.keep_alive());
    const beast::string_view target = request.target();
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        response.result(http::status::method_not_allowed);
        response.set(http::field::allow, "GET, HEAD");
    } else if (target == "/metrics") {
        response.set(http::field::content_type, metrics_type);
        response.body() = render_metrics(state.view());
    } else if (target == "/") {
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.body() = live_page_html;
    } else if (target == "/api/snapshot") {
        response.set(http::field::content_type, "application/json");
        response.set(http::field::cache_control, "no-store");
        response.body() = compact_json(page_document(state.view(), std::chrono::system_clock::now()));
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
    Connection(tcp::socket socket, const LiveState& state, int& clients)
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
    const LiveState& state_;
    int& clients_;
};

}  // namespace

struct HttpOutlet::Server {
    explicit Server(const LiveState& live) : state(live) {}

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
    const LiveState& state;
    std::thread thread;
};

HttpOutlet::HttpOutlet(const std::string& address, const LiveState& state) : server_(std::make_unique<Server>(state))
{
    const Address where = split_address(address);
    try {
        tcp::resolver resolver(server_->io);
        const tcp::endpoint endpoint =
            resolver.resolve(where.host, std::to_string(where.port), tcp::resolver::passive)->endpoint();
        server_->acceptor.open(endpoint.protocol());
        server_->acceptor.set_option(asio::socket_base::reuse_address(true));
        server_->acceptor.bind(endpoint);
        server_->acceptor.listen(asio::socket_base::max_listen_connections);
        const tcp::endpoint bound = server_->acceptor.local_endpoint();
        const std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                         : bound.address().to_string();
        url_ = "http://" + host + ":" + std::to_string(bound.port()) + "/";
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("cannot serve HTTP on " + address + ": " + e.code().message());
    }
    server_->accept();
    server_->thread = std::thread([this] { server_->io.run(); });
}

HttpOutlet::~HttpOutlet()
{
    // Clients in the middle of a request are dropped, not waited for.
    server_->io.stop();
    server_->thread.join();
}
