#include "runtime/modbus_endpoint.h"

#include <cerrno>
#include <stdexcept>

namespace hostrt {

namespace {

struct ContextMaker {
    modbus_t* operator()(const TcpAddress& tcp) const
    {
        return modbus_new_tcp_pi(tcp.host.c_str(), std::to_string(tcp.port).c_str());
    }
    modbus_t* operator()(const SerialLine& serial) const
    {
        return modbus_new_rtu(serial.device.c_str(), serial.baud, serial.parity, serial.data_bits,
                              serial.stop_bits);
    }
};

struct Description {
    std::string operator()(const TcpAddress& tcp) const
    {
        const bool ipv6 = tcp.host.find(':') != std::string::npos;
        return "tcp " + (ipv6 ? "[" + tcp.host + "]" : tcp.host) + ":" + std::to_string(tcp.port);
    }
    std::string operator()(const SerialLine& serial) const
    {
        return "rtu " + serial.device + " " + std::to_string(serial.baud) + " " +
               std::to_string(serial.data_bits) + serial.parity + std::to_string(serial.stop_bits);
    }
};

}  // namespace

ModbusContext new_context(const Endpoint& endpoint)
{
    ModbusContext context(std::visit(ContextMaker{}, endpoint));
    if (!context)
        throw std::runtime_error(describe(endpoint) + ": " + modbus_strerror(errno));
    return context;
}

std::string describe(const Endpoint& endpoint) { return std::visit(Description{}, endpoint); }

}  // namespace hostrt
