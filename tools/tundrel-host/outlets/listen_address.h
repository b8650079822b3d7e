#pragma once
// Where a server of `poll` listens: "HOST:PORT", "[IPv6]:PORT", ":PORT" or
// "PORT" (host 127.0.0.1); port 0 takes a free one.

#include <boost/asio/ip/tcp.hpp>

#include <string>

// Opens, binds and listens; returns "HOST:PORT" as bound ("[::1]:PORT" for
// IPv6). Throws UsageError naming option for a bad address and
// std::runtime_error naming what when it cannot listen there.
std::string listen_at(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address,
                      const char* option, const char* what);
