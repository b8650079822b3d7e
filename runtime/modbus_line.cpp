#include "runtime/modbus_line.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace hostrt {

namespace {

// The device's buffers hold the largest read the protocol allows, so a read
// lands in them directly.
static_assert(SPModbus::max_read_bits == MODBUS_MAX_READ_BITS, "bit_buffer holds one read");
static_assert(SPModbus::max_read_registers == MODBUS_MAX_READ_REGISTERS,
              "register_buffer holds one read");

constexpr std::uint8_t exception_flag = 0x80;

std::uint8_t high_byte(int value) { return static_cast<std::uint8_t>(value >> 8 & 0xFF); }
std::uint8_t low_byte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

bool is_exception_answer(int error)
{
    return error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX;
}

// libmodbus refused the request before sending it.
bool is_refused_unsent(int error) { return error == EMBMDATA || error == EINVAL; }

bool is_link_lost(int error)
{
    return error == ECONNRESET || error == EPIPE || error == EBADF || error == ECONNREFUSED ||
           error == ENOTCONN;
}

// A serial adapter unplugged, or a pseudo-terminal whose other end closed.
bool is_device_gone(int error) { return error == EIO || error == ENODEV || error == ENXIO; }

// Write Single Register, keeping the unit's echo of the value: libmodbus's
// own call checks that answer but does not hand the echo back.
int write_register_echoed(modbus_t* line, int address, std::uint16_t value, std::uint16_t& echo)
{
    const std::uint8_t request[] = {
        static_cast<std::uint8_t>(modbus_get_slave(line)), MODBUS_FC_WRITE_SINGLE_REGISTER,
        high_byte(address), low_byte(address), high_byte(value), low_byte(value)};
    if (modbus_send_raw_request(line, request, sizeof request) == -1)
        return -1;
    std::uint8_t answer[MODBUS_MAX_ADU_LENGTH];
    const int length = modbus_receive_confirmation(line, answer);
    if (length == -1)
        return -1;
    const int header = modbus_get_header_length(line);
    const std::uint8_t* pdu = answer + header;
    const int pdu_length = length - header;
    if (pdu_length >= 2 && pdu[0] == (MODBUS_FC_WRITE_SINGLE_REGISTER | exception_flag)) {
        errno = pdu[1] > 0 && pdu[1] < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + pdu[1] : EMBBADEXC;
        return -1;
    }
    if (pdu_length < 5 || pdu[0] != MODBUS_FC_WRITE_SINGLE_REGISTER ||
        pdu[1] != high_byte(address) || pdu[2] != low_byte(address)) {
        errno = EMBBADDATA;
        return -1;
    }
    echo = static_cast<std::uint16_t>(pdu[3] << 8 | pdu[4]);
    return 1;
}

}  // namespace

std::string ModbusLine::Exchange::what() const
{
    return ok() ? std::string() : modbus_strerror(error);
}

bool ModbusLine::Exchange::line_lost() const
{
    return is_link_lost(error) || is_device_gone(error);
}

ModbusLine::ModbusLine(const Endpoint& endpoint, int slave,
                       std::chrono::milliseconds response_timeout)
    : context_(new_context(endpoint)), response_timeout_(response_timeout)
{
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(response_timeout).count();
    if (modbus_set_slave(context_.get(), slave) == -1 ||
        modbus_set_response_timeout(context_.get(), static_cast<std::uint32_t>(micros / 1000000),
                                    static_cast<std::uint32_t>(micros % 1000000)) == -1 ||
        modbus_connect(context_.get()) == -1)
        throw std::runtime_error(describe(endpoint) + ": " + modbus_strerror(errno));
}

ModbusLine::Exchange ModbusLine::execute(SPModbus& device)
{
    Exchange exchange{take_request(device)};
    if (!exchange.performed())
        return exchange;
    SPModbus::tab_type table = SPModbus::TAB_REGISTERS;
    const int length = perform(exchange.request, device, table);
    if (length == -1) {
        exchange.error = errno != 0 ? errno : EIO;
        recover(exchange.error);
        deliver_error(device);
        return exchange;
    }
    device.process_payload(table, static_cast<unsigned>(length));
    return exchange;
}

// Returns how many bits or registers it placed in the device's buffer, or -1
// with errno set.
int ModbusLine::perform(const Request& request, SPModbus& device, SPModbus::tab_type& table)
{
    modbus_t* const line = context_.get();
    switch (request.kind) {
    case Request::read_bits:
        table = SPModbus::TAB_BITS;
        return ::modbus_read_bits(line, request.address, request.count, device.bit_buffer);
    case Request::read_input_bits:
        table = SPModbus::TAB_INPUT_BITS;
        return ::modbus_read_input_bits(line, request.address, request.count, device.bit_buffer);
    case Request::read_registers:
        table = SPModbus::TAB_REGISTERS;
        return ::modbus_read_registers(line, request.address, request.count,
                                       device.register_buffer);
    case Request::read_input_registers:
        table = SPModbus::TAB_INPUT_REGISTERS;
        return ::modbus_read_input_registers(line, request.address, request.count,
                                             device.register_buffer);
    case Request::write_register:
        table = SPModbus::TAB_REGISTERS;
        if (request.values.size() != 1) {
            errno = EINVAL;
            return -1;
        }
        return write_register_echoed(line, request.address, request.values[0],
                                     device.register_buffer[0]);
    case Request::write_registers: {
        table = SPModbus::TAB_REGISTERS;
        if (request.values.size() != static_cast<std::size_t>(request.count)) {
            errno = EINVAL;
            return -1;
        }
        const int written =
            ::modbus_write_registers(line, request.address, request.count, request.values.data());
        if (written == -1)
            return -1;
        device.register_buffer[0] = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
        device.register_buffer[1] = static_cast<std::uint16_t>(written);
        return 2;
    }
    case Request::none:
        break;
    }
    return 0;
}

// After a failure the line may still carry a late or broken answer that the
// next exchange would take for its own, or the peer may have gone. An
// exception answer is complete, and a request never sent leaves the line as
// it was.
void ModbusLine::recover(int error)
{
    if (is_exception_answer(error) || is_refused_unsent(error))
        return;
    if (is_link_lost(error) || !drain()) {
        modbus_close(context_.get());
        modbus_connect(context_.get());
    }
}

// Discards input until the line has been quiet for one response time-out;
// false when the peer has closed the line.
bool ModbusLine::drain()
{
    const int fd = modbus_get_socket(context_.get());
    if (fd == -1)
        return false;
    pollfd line{fd, POLLIN, 0};
    std::uint8_t discarded[MODBUS_MAX_ADU_LENGTH];
    while (poll(&line, 1, static_cast<int>(response_timeout_.count())) > 0)
        if (read(fd, discarded, sizeof discarded) <= 0)
            return false;
    return true;
}

}  // namespace hostrt
