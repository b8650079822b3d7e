#pragma once
// Modbus frames as the line writes and checks them. A request goes out framed
// for TCP (MBAP header with a transaction id of the line's own) or RTU (slave
// id and CRC); what comes back is taken apart and checked against that
// request, transaction id, protocol id, unit id, function, byte count,
// length and echo, before any of its data may reach a device.

#include "runtime/host_runtime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostrt {

enum class Framing { tcp, rtu };

// Why a frame is not the answer, for an exchange's error: an errno value
// (libmodbus's codes included) and the words that say what was wrong.
struct Fault {
    int error = 0;
    std::string message;  // empty: libmodbus's text for error
    bool echoed = false;  // RTU: the answer began with the request itself
};

// A request on its way to one unit.
class OutgoingRequest {
public:
    // Throws std::invalid_argument for a request that cannot be framed (none,
    // a count outside the protocol's limits, values that do not match it).
    OutgoingRequest(const Request& request, Framing framing, std::uint8_t unit,
                    std::uint16_t transaction);

    const std::vector<std::uint8_t>& frame() const { return frame_; }
    std::uint8_t function() const { return pdu_[0]; }
    // The length of the whole frame a right answer (not an exception) takes.
    std::size_t answer_length() const;

    // What an incoming byte string holds, looked at from its start.
    struct Scan {
        enum Kind {
            incomplete,  // an answer may still follow; wait for more bytes
            answer,      // the answer: its PDU is pdu, pdu_length bytes
            exception,   // the unit's exception answer; fault says which
            stale,       // TCP: a whole frame of another transaction; skip it
            rejected,    // not the answer, and nothing after it can be trusted
        };
        Kind kind = incomplete;
        std::size_t frame_length = 0;  // answer, stale: the bytes the frame took
        const std::uint8_t* pdu = nullptr;
        std::size_t pdu_length = 0;
        Fault fault;  // stale, rejected: what was wrong
    };
    Scan scan(const std::uint8_t* bytes, std::size_t length) const;

    // The longest frame an answer to any request can take.
    static constexpr std::size_t max_answer_frame = 260;

private:
    Scan check_pdu(const std::uint8_t* pdu, std::size_t length, std::size_t frame_length) const;
    Scan scan_tcp(const std::uint8_t* bytes, std::size_t length) const;
    Scan scan_rtu(const std::uint8_t* bytes, std::size_t length) const;
    // The length of the answer's PDU for the function code, or 0 for one
    // that cannot be right; an RTU frame's length follows from it.
    std::size_t expected_pdu_length(std::uint8_t function) const;

    Framing framing_;
    std::uint8_t unit_;
    std::uint16_t transaction_;
    std::vector<std::uint8_t> pdu_;
    std::vector<std::uint8_t> frame_;
    std::size_t data_bytes_ = 0;  // of a read's answer
};

// A PDU framed for the line: behind an MBAP header with the transaction id
// over TCP, behind the slave id and before the CRC over RTU.
std::vector<std::uint8_t> frame_pdu(Framing framing, std::uint16_t transaction, std::uint8_t unit,
                                    const std::vector<std::uint8_t>& pdu);

// CRC-16 of Modbus RTU; its low byte goes first on the wire.
std::uint16_t rtu_crc(const std::uint8_t* bytes, std::size_t length);

}  // namespace hostrt
