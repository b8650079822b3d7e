/*
 * Turns an address option into a listening acceptor and the text of where it ended up.
 * split_address() checks the syntax and supplies the default host, then listen_at() resolves,
 * opens, binds and listens, turning system errors into one readable message.
 */
#include "outlets/listen_address.h"

#include "options/command_line.h"
#include "options/defaults.h"

#include <boost/asio.hpp>

#include <cstdlib>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

struct Address {
    std::string host;
    int port;
};

Address split_address(const std::string& address, const char* option)
{
    const auto bad = [&] {
        return UsageError(std::string("--") + option +
                          " wants [HOST:]PORT or [IPv6]:PORT with a port from 0 to 65535, not '" +
                          address + "'");
    };
    // The last colon parts host from port: "[::1]:8080" gives "[::1]" and "8080". Without a colon,
    // or with one only in front, the default host is used.
    const std::size_t colon = address.rfind(':');
    std::string host =
        colon == std::string::npos || colon == 0 ? default_listen_host : address.substr(0, colon);
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            throw bad();
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        throw bad();  // an IPv6 address without brackets: where would its port be?
    }
    const std::string port = colon == std::string::npos ? address : address.substr(colon + 1);
    char* end = nullptr;
    // An empty port is tested separately, since strtol then stops at the terminator as if all were
    // read. A number too large for long comes back as LONG_MAX or LONG_MIN, which the range test
    // refuses.
    const long number = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || number < 0 || number > 65535)
        throw bad();
    return {host, static_cast<int>(number)};
}

}  // namespace

std::string listen_at(tcp::acceptor& acceptor, const std::string& address, const char* option,
                      const char* what)
{
    const Address where = split_address(address, option);
    try {
        tcp::resolver resolver(acceptor.get_executor());
        // Only the first address the name resolves to is used.
        const tcp::endpoint endpoint =
            resolver.resolve(where.host, std::to_string(where.port), tcp::resolver::passive)
                ->endpoint();
        acceptor.open(endpoint.protocol());
        // Has to come between open and bind: it lets a restarted program take a port whose old
        // connections are still winding down.
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections);
        // Asked after binding, since only then is the port known when 0 was requested.
        const tcp::endpoint bound = acceptor.local_endpoint();
        const std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                         : bound.address().to_string();
        return host + ":" + std::to_string(bound.port());
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error(std::string("cannot serve ") + what + " on " + address + ": " +
                                 e.code().message());
    }
}
