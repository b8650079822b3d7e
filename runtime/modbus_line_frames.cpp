/*
 * Builds Modbus request frames for TCP and RTU and judges the bytes that come back against the
 * request they answer. The constructor checks the request, encodes its PDU, works out how many
 * data bytes a read must return, and has frame_pdu wrap the PDU for the line. scan then looks at
 * the bytes received so far and returns an empty Scan while they are too few to decide. Framing
 * checks differ between scan_tcp and scan_rtu, but both hand the PDU to check_pdu for the verdict.
 * Scanning changes nothing in the request, so it can be repeated as bytes accumulate.
 */
#include "runtime/modbus_line_frames.h"

#include <boost/crc.hpp>
#include <modbus.h>

#include <stdexcept>

namespace hostrt {

namespace {

// Set in the function code of an exception answer: function 3 fails as 0x83.
constexpr std::uint8_t exception_flag = 0x80;
constexpr std::size_t mbap_header = 7;  // transaction, protocol, length, unit
// A frame is therefore 6 bytes plus the length field: a field of 23 means 29 bytes in all.
constexpr std::size_t mbap_counted_from = 6;  // the length field counts from the unit id on
constexpr std::size_t rtu_crc_bytes = 2;
constexpr std::size_t max_pdu = 253;
constexpr int max_address = 65535;

// Ties a request kind to its function code and the limits the constructor enforces.
struct RequestShape {
    Request::Kind kind;
    std::uint8_t function;
    int max_count;
    bool bits;  // a read of bits, eight to a byte
};

// A kind without a row here, such as none, makes the constructor throw.
const RequestShape shapes[] = {
    {Request::read_bits, MODBUS_FC_READ_COILS, MODBUS_MAX_READ_BITS, true},
    {Request::read_input_bits, MODBUS_FC_READ_DISCRETE_INPUTS, MODBUS_MAX_READ_BITS, true},
    {Request::read_registers, MODBUS_FC_READ_HOLDING_REGISTERS, MODBUS_MAX_READ_REGISTERS, false},
    {Request::read_input_registers, MODBUS_FC_READ_INPUT_REGISTERS, MODBUS_MAX_READ_REGISTERS,
     false},
    {Request::write_register, MODBUS_FC_WRITE_SINGLE_REGISTER, 1, false},
    {Request::write_registers, MODBUS_FC_WRITE_MULTIPLE_REGISTERS, MODBUS_MAX_WRITE_REGISTERS,
     false},
};

bool is_write(std::uint8_t function)
{
    return function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
           function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

// Appends the high byte first, as Modbus sends its words: 300 goes out as 0x01, 0x2C.
void put_word(std::vector<std::uint8_t>& out, int value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8 & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Reads two bytes unchecked, so the caller must know that both have arrived.
int word_at(const std::uint8_t* bytes) { return bytes[0] << 8 | bytes[1]; }

// Exception codes the protocol defines (9 is not one of them).
bool is_modbus_exception(int code)
{
    return code > 0 && code < MODBUS_EXCEPTION_MAX && code != MODBUS_EXCEPTION_NOT_DEFINED;
}

using Scan = OutgoingRequest::Scan;

// The libmodbus text for the error comes first, then the detail. frame_length is not set, so a
// rejected scan does not tell where the next frame would begin.
Scan refused(int error, const std::string& what)
{
    Scan scan;
    scan.kind = Scan::rejected;
    scan.fault = {error, std::string(modbus_strerror(error)) + ": " + what};
    return scan;
}

}  // namespace

// The reflected form of polynomial 0x8005, starting from 0xFFFF with no final XOR. The result goes
// on the wire low byte first, unlike the other words of a frame.
std::uint16_t rtu_crc(const std::uint8_t* bytes, std::size_t length)
{
    boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
    crc.process_bytes(bytes, length);
    return crc.checksum();
}

std::vector<std::uint8_t> frame_pdu(Framing framing, std::uint16_t transaction, std::uint8_t unit,
                                    const std::vector<std::uint8_t>& pdu)
{
    std::vector<std::uint8_t> frame;
    if (framing == Framing::tcp) {
        put_word(frame, transaction);
        put_word(frame, 0);
        // The length field counts the unit id as well as the PDU: a 5-byte read request gives 6,
        // in a frame of 12 bytes.
        put_word(frame, static_cast<int>(pdu.size() + 1));
    }
    frame.push_back(unit);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    if (framing == Framing::rtu) {
        // The CRC covers the unit id and the PDU, so it has to be computed before its own bytes
        // are appended.
        const std::uint16_t crc = rtu_crc(frame.data(), frame.size());
        frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    return frame;
}

OutgoingRequest::OutgoingRequest(const Request& request, Framing framing, std::uint8_t unit,
                                 std::uint16_t transaction)
    : framing_(framing), unit_(unit), transaction_(transaction)
{
    const RequestShape* shape = nullptr;
    for (const RequestShape& candidate : shapes)
        if (candidate.kind == request.kind)
            shape = &candidate;
    if (shape == nullptr)
        throw std::invalid_argument("no request");
    // A single-register write ignores request.count, but must still carry exactly one value.
    const int count = request.kind == Request::write_register ? 1 : request.count;
    const bool values_fit = !is_write(shape->function) ||
                            request.values.size() == static_cast<std::size_t>(count);
    // The last register touched must be addressable too: address 65530 with count 6 ends at 65535
    // and passes, count 7 does not. The upper limit on count also keeps the byte count of a
    // multiple write within one byte.
    if (count < 1 || count > shape->max_count || request.address < 0 ||
        request.address + count - 1 > max_address || !values_fit)
        throw std::invalid_argument("a request outside the protocol's limits");

    pdu_.push_back(shape->function);
    put_word(pdu_, request.address);
    if (shape->function == MODBUS_FC_WRITE_SINGLE_REGISTER) {
        put_word(pdu_, request.values[0]);
    } else {
        put_word(pdu_, count);
    }
    if (shape->function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        pdu_.push_back(static_cast<std::uint8_t>(count * 2));
        for (const std::uint16_t value : request.values)
            put_word(pdu_, value);
    }
    // Bits are rounded up to whole bytes: 10 bits need (10 + 7) / 8 = 2 bytes, 10 registers need
    // 20.
    if (!is_write(shape->function))
        data_bytes_ = shape->bits ? static_cast<std::size_t>(count + 7) / 8
                                  : static_cast<std::size_t>(count) * 2;
    frame_ = frame_pdu(framing, transaction, unit, pdu_);
}

// Returns 0 for a function code that cannot belong to this request; callers use that as the sign
// of a mismatch. An exception is the function and a code; a write answer is the function and two
// words; a read answer is the function, a byte count and the data.
std::size_t OutgoingRequest::expected_pdu_length(std::uint8_t function) const
{
    if (function == (this->function() | exception_flag))
        return 2;
    if (function != this->function())
        return 0;
    return is_write(function) ? 5 : 2 + data_bytes_;
}

// The length of a normal answer, not of an exception. A read of 10 registers has a PDU of 22
// bytes, so 29 bytes over TCP and 25 over RTU.
std::size_t OutgoingRequest::answer_length() const
{
    const std::size_t pdu = expected_pdu_length(function());
    return framing_ == Framing::tcp ? mbap_header + pdu : 1 + pdu + rtu_crc_bytes;
}

OutgoingRequest::Scan OutgoingRequest::scan(const std::uint8_t* bytes, std::size_t length) const
{
    return framing_ == Framing::tcp ? scan_tcp(bytes, length) : scan_rtu(bytes, length);
}

OutgoingRequest::Scan OutgoingRequest::scan_tcp(const std::uint8_t* bytes, std::size_t length) const
{
    if (length < mbap_header)
        return {};
    const int transaction = word_at(bytes);
    const int protocol = word_at(bytes + 2);
    const std::size_t counted = static_cast<std::size_t>(word_at(bytes + 4));
    const std::uint8_t unit = bytes[6];
    if (protocol != 0)
        return refused(EMBBADDATA, "protocol id " + std::to_string(protocol) + ", not 0");
    // The smallest count is the unit id and a function code, the largest the unit id and a full
    // PDU.
    if (counted < 2 || counted > max_pdu + 1)
        return refused(EMBBADDATA, "MBAP length " + std::to_string(counted) +
                                       ", which no Modbus frame has");
    const std::size_t frame_length = mbap_counted_from + counted;
    // Only an answer with our transaction id is checked before it is complete. One with another id
    // is left to arrive in full, so that its whole length can be reported below.
    if (transaction == transaction_) {
        if (unit != unit_)
            return refused(EMBBADSLAVE,
                           "unit id " + std::to_string(unit) + ", not " + std::to_string(unit_));
        if (length == mbap_header)
            return {};
        // The function tells how long the answer is: a length field that
        // says otherwise is refused before the frame it claims.
        const std::size_t pdu_length = expected_pdu_length(bytes[mbap_header]);
        // One byte is enough here: check_pdu refuses the function code before it reads further.
        if (pdu_length == 0)
            return check_pdu(bytes + mbap_header, 1, frame_length);
        if (bytes[mbap_header] == function() && !is_write(function())) {
            if (length < mbap_header + 2)
                return {};
            // Passing two bytes makes check_pdu stop at the byte count, without touching data that
            // may not have arrived.
            if (bytes[mbap_header + 1] != data_bytes_)
                return check_pdu(bytes + mbap_header, 2, frame_length);
        }
        if (counted - 1 != pdu_length)
            return refused(EMBBADDATA, "MBAP length " + std::to_string(counted) +
                                           " for an answer of " + std::to_string(pdu_length + 1));
    }
    if (length < frame_length)
        return {};
    // Reported as stale rather than rejected, with the frame's length, so that it can be skipped
    // and the bytes behind it scanned for the real answer.
    if (transaction != transaction_) {
        Scan scan;
        scan.kind = Scan::stale;
        scan.frame_length = frame_length;
        scan.fault = {EMBBADDATA, std::string(modbus_strerror(EMBBADDATA)) +
                                      ": an answer with transaction id " +
                                      std::to_string(transaction) + ", not " +
                                      std::to_string(transaction_)};
        return scan;
    }
    return check_pdu(bytes + mbap_header, counted - 1, frame_length);
}

OutgoingRequest::Scan OutgoingRequest::scan_rtu(const std::uint8_t* bytes, std::size_t length) const
{
    if (length < 1)
        return {};
    // Checked on the first byte, so an answer from another unit is refused without waiting for its
    // CRC.
    if (bytes[0] != unit_)
        return refused(EMBBADSLAVE,
                       "slave id " + std::to_string(bytes[0]) + ", not " + std::to_string(unit_));
    if (length < 2)
        return {};
    const std::size_t pdu_length = expected_pdu_length(bytes[1]);
    if (pdu_length == 0)
        return check_pdu(bytes + 1, length - 1, length);
    // A byte count that does not fit is known before the frame it claims.
    if (bytes[1] == function() && !is_write(function()) && length >= 3)
        if (bytes[2] != data_bytes_)
            return check_pdu(bytes + 1, 2, 3);
    // An exception takes 1 + 2 + 2 = 5 bytes, so it is recognised without waiting for the length
    // of a normal answer.
    const std::size_t frame_length = 1 + pdu_length + rtu_crc_bytes;
    if (length < frame_length)
        return {};
    const std::uint16_t crc = rtu_crc(bytes, frame_length - rtu_crc_bytes);
    if (bytes[frame_length - 2] != (crc & 0xFF) || bytes[frame_length - 1] != crc >> 8)
        return refused(EMBBADCRC, "CRC of the answer does not match");
    // Without a pause after them, further bytes make the frame longer than
    // its CRC covers.
    if (length > frame_length)
        return refused(EMBBADDATA, std::to_string(length - frame_length) +
                                       " bytes more than the answer holds");
    return check_pdu(bytes + 1, pdu_length, frame_length);
}

// The order of the checks matters: scan_tcp and scan_rtu pass only one or two bytes when they
// already know of a mismatch, and rely on the function and byte count being refused before the
// length is compared or later bytes are read.
OutgoingRequest::Scan OutgoingRequest::check_pdu(const std::uint8_t* pdu, std::size_t length,
                                                 std::size_t frame_length) const
{
    const int asked = function();
    const int answered = pdu[0];
    if ((answered & ~exception_flag) != asked)
        return refused(EMBBADDATA, "function " + std::to_string(answered) +
                                       " in the answer to function " + std::to_string(asked));
    const std::size_t expected = expected_pdu_length(pdu[0]);
    if (answered & exception_flag) {
        if (length != expected)
            return refused(EMBBADDATA,
                           "an exception answer of " + std::to_string(length) + " bytes");
        Scan scan;
        scan.kind = Scan::exception;
        scan.frame_length = frame_length;
        const int code = pdu[1];
        // A defined code maps onto libmodbus's own error number, which has its own text, so the
        // message stays empty. Any other code is kept in the message, as the errno cannot tell it.
        if (is_modbus_exception(code))
            scan.fault = {MODBUS_ENOBASE + code, {}};
        else
            scan.fault = {EMBBADEXC,
                          "exception " + std::to_string(code) + " (not a Modbus exception code)"};
        return scan;
    }
    if (!is_write(pdu[0]) && length >= 2 && pdu[1] != data_bytes_)
        return refused(EMBBADDATA, "byte count " + std::to_string(pdu[1]) + ", not " +
                                       std::to_string(data_bytes_));
    if (length != expected)
        return refused(EMBBADDATA, "an answer of " + std::to_string(length) + " bytes, not " +
                                       std::to_string(expected));
    // The word after the function code is the register address, which the answer to a write
    // repeats.
    if (is_write(pdu[0]) && word_at(pdu + 1) != word_at(pdu_.data() + 1))
        return refused(EMBBADDATA, "the echo of register " + std::to_string(word_at(pdu + 1)) +
                                       ", not " + std::to_string(word_at(pdu_.data() + 1)));
    Scan scan;
    scan.kind = Scan::answer;
    scan.frame_length = frame_length;
    // Points into the caller's bytes, not to a copy: it holds only until that buffer is changed or
    // freed.
    scan.pdu = pdu;
    scan.pdu_length = length;
    return scan;
}

}  // namespace hostrt
