/*
 * Serves the control calls that reach the device. DeviceIoControl packs its arguments into a
 * ControlRequest, looks the code up in a table and runs the handler found there; a code without a
 * row goes through pass_on to the base class. The register writes announce themselves with
 * StartExchange and then send, and a later passed-on call picks up their outcome. The snapshot
 * handlers have GenJsonData bring the document up to date before they hand it out.
 */
#include "driver/control_codes.h"
#include "driver/tundrel.h"
#include "framework/log_lines.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace {

// One DeviceIoControl call.
struct ControlRequest {
    int code;
    const void* in;
    int inlen;
    void* out;
    int outlen;
    // Refers to the caller's own variable, so a size set by a handler reaches the caller even when
    // the handler returns -1.
    int& outsize;
};

// A body of 16-bit words: the first register address, then the values.
int write_one_register(Tundrel& device, const ControlRequest& request)
{
    std::uint16_t words[2];
    // Four bytes are the least that will do; anything after them is ignored.
    if (request.in == nullptr || request.inlen < static_cast<int>(sizeof words))
        return -1;
    std::memcpy(words, request.in, sizeof words);
    // Comes before the send and carries the value itself, where the several-register write passes
    // its count.
    device.StartExchange(request.code, words[1]);
    device.modbus_write_register(words[0], words[1]);
    return 0;
}

int write_several_registers(Tundrel& device, const ControlRequest& request)
{
    // One slot for the address and one for each value of the largest write, so a count that passes
    // the check below cannot overrun it.
    std::uint16_t words[1 + SPModbus::max_write_registers];
    // Seven bytes give 7 / 2 - 1 = 2 values; two bytes hold an address alone and give 0, which is
    // refused.
    const int count = request.inlen / 2 - 1;  // an odd last byte is no word
    if (request.in == nullptr || count < 1 || count > SPModbus::max_write_registers)
        return -1;
    std::memcpy(words, request.in, (1u + count) * sizeof words[0]);
    device.StartExchange(request.code, count);
    device.modbus_write_registers(words[0], count, words + 1);
    return 0;
}

// A query is a JSON object. The checked query's own reading of "signal_id"
// needs an id with a text form; the host reads the plain one's itself.
bool is_signal_query(const char* begin, const char* end, bool reads_signal_id)
{
    Json::Value body;
    try {
        if (!Json::Reader().parse(begin, end, body))
            return false;
    } catch (const Json::Exception&) {
        return false;  // nested beyond the reader's depth limit
    }
    // The reader also accepts a bare array or number as a document, and looking up a member by
    // name needs an object.
    if (!body.isObject())
        return false;
    if (!reads_signal_id)
        return true;
    // The const lookup yields null for a missing member instead of adding one, and null passes the
    // test.
    const Json::Value& id = std::as_const(body)["signal_id"];
    return !id.isArray() && !id.isObject();
}

int query_signal(Tundrel& device, const ControlRequest& request)
{
    device.StartExchange(request.code, std::nullopt);
    const bool checked = request.code == control_code::query_signal_checked;
    // Only the checked code can skip the test, and only in a mode whose row says so.
    if (!checked || !rule_modes::mode_row(device.b_mode_).passes_checked_query) {
        const char* begin = static_cast<const char*>(request.in);
        // A null body or a negative length becomes an empty range, so the end pointer never lies
        // before the start.
        const int length = request.in == nullptr || request.inlen < 0 ? 0 : request.inlen;
        if (!is_signal_query(begin, begin + length, checked))
            return -1;
    }
    // The qualified name is needed: a plain call would come back to Tundrel::DeviceIoControl and
    // recurse.
    return device.SMDVDevice::DeviceIoControl(request.code, request.in, request.inlen,
                                              request.out, request.outlen, request.outsize);
}

int snapshot_text(Tundrel& device, const ControlRequest& request)
{
    // Runs before the lock below because it takes data_mutex itself, and a std::mutex cannot be
    // locked twice by one thread.
    device.GenJsonData();
    std::string text;
    {
        std::lock_guard<std::mutex> lock(device.data_mutex);
        // Deprecated in later jsoncpp releases; the host expects its compact form.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::FastWriter writer;
        text = writer.write(device.snapshot);
#pragma GCC diagnostic pop
    }
    // Set before the room check, so a caller whose buffer is too short still learns the size
    // needed. No terminating null is counted or written.
    request.outsize = static_cast<int>(text.size());
    if (request.out == nullptr || request.outlen < 0 ||
        text.size() > static_cast<std::size_t>(request.outlen))
        return -1;
    std::memcpy(request.out, text.data(), text.size());
    return 0;
}

int snapshot_object(Tundrel& device, const ControlRequest& request)
{
    device.GenJsonData();
    // The caller receives a pointer to the device's own member, not a copy, so the object stays
    // the device's to free.
    const Json::Value* address = &device.snapshot;
    request.outsize = static_cast<int>(sizeof address);
    if (request.out == nullptr || request.outlen < request.outsize)
        return -1;
    std::memcpy(request.out, &address, sizeof address);
    return 0;
}

// Answers with the outcome of the last write, then lets the host handle the code.
int pass_on(Tundrel& device, const ControlRequest& request)
{
    // Needs four bytes of room; with less, nothing is written and the size is 0. The base call
    // then gets the same buffer and may replace this answer.
    const std::int32_t result = device.WriteOutcome();
    if (request.out != nullptr && request.outlen >= static_cast<int>(sizeof result)) {
        std::memcpy(request.out, &result, sizeof result);
        request.outsize = static_cast<int>(sizeof result);
    } else {
        request.outsize = 0;
    }
    return device.SMDVDevice::DeviceIoControl(request.code, request.in, request.inlen,
                                              request.out, request.outlen, request.outsize);
}

struct Handler {
    int code;
    int (*handle)(Tundrel& device, const ControlRequest& request);
};

// Both query codes share one handler, which tells them apart by request.code.
const Handler handlers[] = {
    {control_code::write_register, write_one_register},
    {control_code::write_registers, write_several_registers},
    {control_code::query_signal, query_signal},
    {control_code::query_signal_checked, query_signal},
    {control_code::snapshot_text, snapshot_text},
    {control_code::snapshot_object, snapshot_object},
};

}  // namespace

int Tundrel::DeviceIoControl(int code, const void* in, int inlen, void* out, int outlen,
                             int& outsize)
{
    // Declared first and therefore destroyed last, after the handler has returned.
    const plugin_log::FlushOnReturn flush;
    plugin_log::Line() << "Tundrel::DeviceIoControl " << code;
    const ControlRequest request{code, in, inlen, out, outlen, outsize};
    for (const Handler& handler : handlers)
        if (handler.code == code)
            return handler.handle(*this, request);
    return pass_on(*this, request);
}
