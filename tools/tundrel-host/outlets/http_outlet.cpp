#include "outlets/http_outlet.h"

#include "hosting/event_log.h"
#include "options/options.h"
#include "outlets/live_page.h"
#include "outlets/metrics.h"

#include <httplib.h>

#include <netdb.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char default_host[] = "127.0.0.1";
// A page and a scraper at a time are all a gateway serves.
constexpr std::size_t server_threads = 2;
constexpr char metrics_type[] = "text/plain; version=0.0.4; charset=utf-8";

std::pair<std::string, int> split_address(const std::string& address)
{
    const std::size_t colon = address.rfind(':');
    const std::string host = colon == std::string::npos || colon == 0 ? default_host : address.substr(0, colon);
    const std::string port = colon == std::string::npos ? address : address.substr(colon + 1);
    char* end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || number < 0 || number > 65535)
        throw UsageError("--http wants [HOST:]PORT with a port from 0 to 65535, not '" + address + "'");
    return {host, static_cast<int>(number)};
}

// Why the server could not bind: the host that does not resolve, else what
// the socket calls left in errno ("Address already in use").
std::string bind_failure(const std::string& host, int error)
{
    addrinfo* found = nullptr;
    const int result = getaddrinfo(host.c_str(), nullptr, nullptr, &found);
    if (result != 0)
        return gai_strerror(result);
    freeaddrinfo(found);
    return error != 0 ? std::strerror(error) : "the address cannot be bound";
}

}  // namespace

HttpOutlet::HttpOutlet(const std::string& address, const SiteState& site)
    : server_(std::make_unique<httplib::Server>())
{
    const auto [host, port] = split_address(address);
    // A browser's idle connection must not hold up the end of the program.
    server_->set_keep_alive_timeout(1);
    server_->new_task_queue = [] { return new httplib::ThreadPool(server_threads); };
    server_->Get("/metrics", [&site](const httplib::Request&, httplib::Response& response) {
        response.set_content(render_metrics(site.unit_views(), site.line_views()), metrics_type);
    });
    server_->Get("/", [&site](const httplib::Request&, httplib::Response& response) {
        if (site.units().size() == 1)
            response.set_content(live_page_html, "text/html; charset=utf-8");
        else
            response.set_content(site_page(site_document(site.unit_views(), std::chrono::system_clock::now())),
                                 "text/html; charset=utf-8");
    });
    server_->Get("/unit/([A-Za-z0-9_-]+)", [&site](const httplib::Request& request, httplib::Response& response) {
        if (site.unit(request.matches[1]) == nullptr) {
            response.status = 404;
            return;
        }
        response.set_content(live_page_html, "text/html; charset=utf-8");
    });
    server_->Get("/api/snapshot", [&site](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.has_param("unit") ? request.get_param_value("unit") : site.units()[0].name;
        const LiveState* unit = site.unit(name);
        if (unit == nullptr) {
            response.status = 404;
            return;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(compact_json(page_document(unit->view(), std::chrono::system_clock::now())),
                             "application/json");
    });
    server_->Get("/api/site", [&site](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(compact_json(site_document(site.unit_views(), std::chrono::system_clock::now())),
                             "application/json");
    });
    errno = 0;
    const int bound = port == 0 ? server_->bind_to_any_port(host) : server_->bind_to_port(host, port) ? port : -1;
    if (bound < 0)
        throw std::runtime_error("cannot serve HTTP on " + host + ":" + std::to_string(port) + ": " +
                                 bind_failure(host, errno));
    url_ = "http://" + host + ":" + std::to_string(bound) + "/";
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        finished_ = true;
    });
}

HttpOutlet::~HttpOutlet()
{
    // A stop before the server runs would be lost and the join would hang.
    while (!server_->is_running() && !finished_)
        std::this_thread::yield();
    server_->stop();
    thread_.join();
}
