#pragma once
// The HTTP server of `poll --http`: /metrics for Prometheus; / the live page
// of a site's one unit, or the overview of its units, each unit's page at
// /unit/NAME; /api/snapshot?unit=NAME the document a unit's page fetches and
// /api/site the overview's. Serves from its own threads; the poll loops only
// update the SiteState it reads.

#include "outlets/site_state.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

class HttpOutlet {
public:
    // address: "HOST:PORT", ":PORT" or "PORT" (host 127.0.0.1); port 0 takes
    // a free one. Throws std::runtime_error when it cannot listen there.
    HttpOutlet(const std::string& address, const SiteState& site);
    ~HttpOutlet();
    HttpOutlet(const HttpOutlet&) = delete;
    HttpOutlet& operator=(const HttpOutlet&) = delete;

    // "http://127.0.0.1:PORT/", with the port taken.
    const std::string& url() const { return url_; }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string url_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};
