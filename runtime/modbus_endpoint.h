#pragma once
// Where a Modbus line runs: a TCP address or a serial device with its
// framing. Chosen once; everything after works on the libmodbus context.

#include <modbus.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace hostrt {

struct TcpAddress {
    std::string host = "127.0.0.1";  // a name or an IPv4 or IPv6 address
    int port = MODBUS_TCP_DEFAULT_PORT;  // 0 lets a listening server pick one
};

struct SerialLine {
    std::string device;
    int baud = 9600;
    char parity = 'N';  // 'N', 'E' or 'O'
    int data_bits = 8;
    int stop_bits = 1;
    // Further silence before each request, beyond the frame spacing the
    // baud rate calls for, for units that need a pause between exchanges.
    std::chrono::milliseconds message_wait{0};
    // The adapter hands back every byte the line sends (two-wire adapters
    // without echo suppression): each request is read back and checked.
    bool echo = false;
    // The kernel's RS-485 mode: RTS switches the transceiver to sending,
    // with these delays before and after a frame (in milliseconds, as the
    // kernel takes them).
    bool rs485 = false;
    int rs485_delay_before_ms = 0;
    int rs485_delay_after_ms = 0;
};

using Endpoint = std::variant<TcpAddress, SerialLine>;

struct ContextRelease {
    void operator()(modbus_t* context) const
    {
        modbus_close(context);
        modbus_free(context);
    }
};
using ModbusContext = std::unique_ptr<modbus_t, ContextRelease>;

// A new, unconnected context for the endpoint; throws std::runtime_error
// naming the endpoint when libmodbus refuses its settings.
ModbusContext new_context(const Endpoint& endpoint);

// A connect to a loopback port that nothing listens on can meet itself when
// the port lies in the ephemeral range: the socket then reads its own requests.
bool connected_to_itself(int socket);

// Closes a TCP socket with a reset, which leaves nothing in TIME-WAIT: the
// port is free again at once.
void close_with_reset(int socket);

// The addresses the endpoint's host stands for, as numbers (localhost:502:
// 127.0.0.1:502 and [::1]:502), in the order a connect tries them; throws
// std::runtime_error saying why when the name does not resolve.
std::vector<TcpAddress> resolve(const TcpAddress& tcp);

// "tcp 127.0.0.1:502", "tcp [::1]:502" or "rtu /dev/ttyS1 9600 8N1", for messages.
std::string endpoint_text(const Endpoint& endpoint);

}  // namespace hostrt
