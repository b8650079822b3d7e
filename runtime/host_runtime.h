#pragma once
// The stand-in host: implements the host framework classes and records every
// call a device makes into the host, so that a caller (tests, tundrel-host)
// can see it and answer the device's Modbus requests as the host loop would.

#include "host/sp_modbus.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hostrt {

// One call of the device into the host: name, arguments in order (texts as
// strings, numbers as numbers, a byte buffer as its length) and the buffer.
struct Call {
    std::string name;
    Json::Value args{Json::arrayValue};
    std::string bytes;
};

// The Modbus request a device made and that still waits for its answer.
struct Request {
    enum Kind {
        none,
        read_bits,
        read_input_bits,
        read_registers,
        read_input_registers,
        write_register,
        write_registers,
    };
    Kind kind = none;
    int address = 0;
    int count = 0;
    std::vector<std::uint16_t> values;  // the values of a write
};

// An argument as the device passed it (the last kind: the values of a
// write), made a JSON value only for whoever keeps the call or asks for a
// Call, so that a listener that writes calls down pays for no values.
using Arg = std::variant<Json::Int64, Json::UInt64, double, bool, std::string_view,
                         const std::vector<std::uint16_t>*>;

// A call as it is made: valid while its listener runs.
struct CallView {
    const char* name;  // a literal: the same text at the same place for every call of a kind
    const Arg* args;
    std::size_t count;
    std::string_view bytes;
};

// The call with its arguments as JSON values: integers the device passed as
// signed or unsigned stay so, a write's values become an array of integers.
Call call_of(const CallView& view);

// Calls recorded so far, in call order.
std::vector<Call> calls(const SMDVDevice& device);
void clear_calls(SMDVDevice& device);
// Called for each call as it is recorded, on the calling thread; while a
// listener is set, the calls go to it and are not kept.
void set_listener(SMDVDevice& device, std::function<void(const Call&)> listener);
// The same, handed each call as it is made, before any Call is made of it.
void set_view_listener(SMDVDevice& device, std::function<void(const CallView&)> listener);

// The outstanding request, if any; taking it leaves none outstanding.
Request pending_request(const SMDVDevice& device);
Request take_request(SMDVDevice& device);

// Results the host's own operations give back to the device.
void set_io_control_result(SMDVDevice& device, int result);
void set_batch_result(SMDVDevice& device, bool result);
void set_init_result(SMDVDevice& device, int result);
// Off: calls are neither kept nor passed to the listener (for measurements
// of the device alone); requests are still tracked.
void set_recording(SMDVDevice& device, bool on);

// Delivers a reply the way the host's Modbus layer does: fills the buffer from
// its start, then calls process_payload; returns its result.
int deliver_bits(SPModbus& device, const std::uint8_t* bits, std::size_t count);
int deliver_registers(SPModbus& device, const std::uint16_t* registers, std::size_t count);
// Delivers a failed exchange.
int deliver_error(SPModbus& device);

}  // namespace hostrt
