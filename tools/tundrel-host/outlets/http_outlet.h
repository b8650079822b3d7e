#pragma once
// The HTTP server of `poll --http`: /metrics for Prometheus; / the live page
// of a site's one unit, or the overview of its units, each unit's page at
// /unit/NAME; /api/snapshot?unit=NAME the document a unit's page fetches and
// /api/site the overview's. One thread serves every client without blocking
// on any: each request must arrive whole within its deadline, and the end of
// the program never waits for a client. The poll loops only update the
// SiteState it reads.

#include "outlets/site_state.h"

#include <chrono>
#include <memory>
#include <string>

class HttpOutlet {
public:
    // Longest a client may take to send a whole request, or keep an idle
    // connection; past it the connection is closed.
    static constexpr std::chrono::seconds request_deadline{5};
    // Connections kept at once. One more closes the one that has waited
    // longest for a request, so that idle or trickling clients never keep a
    // new one (a scrape) out; it is closed at once only when every one is
    // being answered.
    static constexpr int max_clients = 64;

    // address: "HOST:PORT", "[IPv6]:PORT", ":PORT" or "PORT" (host
    // 127.0.0.1); port 0 takes a free one. Throws UsageError for a bad
    // address and std::runtime_error when it cannot listen there.
    HttpOutlet(const std::string& address, const SiteState& site);
    ~HttpOutlet();
    HttpOutlet(const HttpOutlet&) = delete;
    HttpOutlet& operator=(const HttpOutlet&) = delete;

    // "http://127.0.0.1:PORT/", with the port taken.
    const std::string& url() const { return url_; }

private:
    struct Server;
    std::unique_ptr<Server> server_;
    std::string url_;
};
