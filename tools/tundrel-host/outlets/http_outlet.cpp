/*
 * Serves a site's state over HTTP, building each reply from the SiteState when the request is
 * answered. HttpOutlet owns a Server whose accept loop turns each socket into a Connection; that
 * alternates read() and respond() until an operation fails or keep-alive ends, while answer()
 * picks the reply by method and path. The handler of the pending operation holds the shared_ptr
 * that keeps a Connection alive, so one that starts no further operation is destroyed and leaves
 * the open list.
 */
#include "outlets/http_outlet.h"

#include "hosting/event_log.h"
#include "options/command_line.h"
#include "outlets/listen_address.h"
#include "outlets/live_page.h"
#include "outlets/metrics.h"
#include "outlets/mqtt_state.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdlib>
#include <list>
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
    // Takes one pair a turn and cuts it off the front, the first match winning. With
    // "a=1&unit=crac-1" and name "unit", the first turn sees "a=1" and leaves "unit=crac-1", whose
    // '=' at 4 gives "crac-1". A name without '=' yields an empty string, which callers can tell
    // from the nullopt of an absent name.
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

// The response starts as 200 and only the refusing branches change its status. The branches are
// tried in order, so a /unit/ path naming no known unit falls through to the final 404.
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
        // Without a unit parameter the first unit is meant, so the site must have at least one. An
        // empty "unit=" does not fall back: it is looked up as an empty name.
        const std::string name = query_value(query, "unit").value_or(site.units()[0].name);
        const LiveState* unit = site.unit(name);
        if (unit == nullptr) {
            response.result(http::status::not_found);
        } else {
            response.set(http::field::cache_control, "no-store");
            set_body(response, "application/json",
                     state_text(page_document(name, site.units().size() > 1, unit->view(), now)));
        }
    } else if (path == "/api/site") {
        response.set(http::field::cache_control, "no-store");
        set_body(response, "application/json", state_text(site_document(site.unit_views(), now)));
    } else {
        response.result(http::status::not_found);
    }
    // Sets Content-Length from the body, so it has to come before the body is cleared: a HEAD
    // reply then carries the length a GET would have had.
    response.prepare_payload();
    if (request.method() == http::verb::head)
        response.body().clear();
    return response;
}

class Connection;
// The open connections, the one that waited longest for a request first.
using Connections = std::list<Connection*>;

// One client's connection: requests one after the other, each within the
// deadline.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // The connection enters the list here and keeps its own iterator, which stays valid while
    // other entries come, go or move, so the destructor can erase it without a search.
    Connection(tcp::socket socket, const SiteState& state, Connections& open)
        : stream_(std::move(socket)), state_(state), open_(open), place_(open.insert(open.end(), this))
    {
    }
    ~Connection() { open_.erase(place_); }

    // Closed to make room, if it is only waiting for a request: one being
    // answered is never cut off.
    bool closing() const { return closing_; }
    bool close_if_waiting()
    {
        if (!waiting_ || closing_)
            return false;
        // The entry stays in the list until the aborted read's handler has run and released the
        // connection. The flag keeps make_room() from counting or closing it again meanwhile.
        closing_ = true;
        beast::error_code ignored;
        stream_.socket().close(ignored);
        return true;
    }

    void read()
    {
        // Moving to the back on each wait keeps the waiting connections ordered by how long they
        // have waited. splice() relinks the node without invalidating place_.
        open_.splice(open_.end(), open_, place_);
        waiting_ = true;
        // A parser takes a single message, so each request gets a new one. buffer_ is kept, as it
        // may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(max_body);
        // Set once per request and not renewed as bytes arrive, so it bounds the idle wait and the
        // transfer together.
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
        waiting_ = false;
        // Held in a member because async_write only refers to it: it must live until the write's
        // handler runs.
        response_ = answer(parser_->get(), state_);
        // Gives the write a full deadline of its own, so a client that does not take its answer is
        // dropped too.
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
    Connections& open_;
    Connections::iterator place_;
    bool waiting_ = false;
    bool closing_ = false;
};

}  // namespace

struct HttpOutlet::Server {
    explicit Server(const SiteState& site) : state(site) {}

    void accept()
    {
        acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
            // Closing the acceptor ends the loop; after other errors the next client is still
            // awaited.
            if (error == asio::error::operation_aborted)
                return;
            // When there is no room the socket is not handed on, and its destruction closes it.
            if (!error && make_room())
                std::make_shared<Connection>(std::move(socket), state, open)->read();
            accept();
        });
    }

    // A new client is served whatever the old ones do: at the limit, the
    // connection idle longest goes.
    bool make_room()
    {
        const auto limit = static_cast<std::size_t>(max_clients);
        // Connections already told to close do not count, though they are still listed. With 64
        // open and none closing, kept is 64, the first waiting one is closed, kept falls to 63 and
        // the new client fits.
        std::size_t kept = 0;
        for (const Connection* connection : open)
            kept += connection->closing() ? 0 : 1;
        for (auto connection = open.begin(); kept >= limit && connection != open.end(); ++connection)
            kept -= (*connection)->close_if_waiting() ? 1 : 0;
        return kept < limit;
    }

    // Before io: the connections its end destroys still take themselves out.
    Connections open;  // on the server's thread only
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    const SiteState& state;
    std::thread thread;
};

HttpOutlet::HttpOutlet(const std::string& address, const SiteState& site) : server_(std::make_unique<Server>(site))
{
    // Listening happens before the thread exists, so a bad address or a taken port throws out of
    // the constructor with nothing to stop or join.
    url_ = "http://" + listen_at(server_->acceptor, address, "http", "HTTP") + "/";
    // Must precede run(), which returns at once when the io_context has no work pending.
    server_->accept();
    server_->thread = std::thread([this] { server_->io.run(); });
}

HttpOutlet::~HttpOutlet()
{
    // Clients in the middle of a request are dropped, not waited for.
    server_->io.stop();
    // The Server may be destroyed only after this: its thread still uses the members, and
    // destroying a joinable std::thread ends the program.
    server_->thread.join();
}
