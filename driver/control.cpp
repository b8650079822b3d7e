#include "driver/tundrel.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

namespace {

constexpr int write_register_code = 206;
constexpr int write_registers_code = 210;
constexpr int query_signal_code = 310;
constexpr int query_signal_checked_code = 320;
constexpr int snapshot_text_code = 801;
constexpr int snapshot_object_code = 803;

constexpr int write_confirmed = 1;
constexpr int write_failed = 3;
// A write-multiple answer echoes the function code in its first word.
constexpr std::uint16_t write_registers_function = 16;

// A body of 16-bit words: the first register address, then the values.
int write_one_register(Tundrel& device, const void* in, int inlen)
{
    std::uint16_t words[2];
    if (in == nullptr || inlen < static_cast<int>(sizeof words))
        return -1;
    std::memcpy(words, in, sizeof words);
    device.poll_step = write_register_code;
    device.write_result = -1;
    device.OpenPort();
    device.write_expected = words[1];
    device.modbus_write_register(words[0], device.write_expected);
    return 0;
}

int write_several_registers(Tundrel& device, const void* in, int inlen)
{
    std::uint16_t words[1 + SPModbus::max_write_registers];
    const int count = inlen / 2 - 1;  // an odd last byte is no word
    if (in == nullptr || count < 1 || count > SPModbus::max_write_registers)
        return -1;
    std::memcpy(words, in, (1u + count) * sizeof words[0]);
    device.poll_step = write_registers_code;
    device.write_result = -1;
    device.OpenPort();
    device.write_expected = count;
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
    if (!body.isObject())
        return false;
    if (!reads_signal_id)
        return true;
    const Json::Value& id = std::as_const(body)["signal_id"];
    return !id.isArray() && !id.isObject();
}

int query_signal(Tundrel& device, int code, const void* in, int inlen, void* out, int outlen,
                int& outsize)
{
    device.poll_step = code;
    device.write_result = -1;
    device.OpenPort();
    if (code == query_signal_code || !rule_modes::describe(device.b_mode_).passes_checked_query) {
        const char* begin = static_cast<const char*>(in);
        const int length = in == nullptr || inlen < 0 ? 0 : inlen;
        if (!is_signal_query(begin, begin + length, code == query_signal_checked_code))
            return -1;
    }
    return device.SMDVDevice::DeviceIoControl(code, in, inlen, out, outlen, outsize);
}

int snapshot_text(Tundrel& device, void* out, int outlen, int& outsize)
{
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
    outsize = static_cast<int>(text.size());
    if (out == nullptr || outlen < 0 || text.size() > static_cast<std::size_t>(outlen))
        return -1;
    std::memcpy(out, text.data(), text.size());
    return 0;
}

int snapshot_object(Tundrel& device, void* out, int outlen, int& outsize)
{
    device.GenJsonData();
    const Json::Value* address = &device.snapshot;
    outsize = static_cast<int>(sizeof address);
    if (out == nullptr || outlen < outsize)
        return -1;
    std::memcpy(out, &address, sizeof address);
    return 0;
}

// Answers with the outcome of the last write, then lets the host handle the code.
int pass_on(Tundrel& device, int code, const void* in, int inlen, void* out, int outlen,
           int& outsize)
{
    const std::int32_t result = device.write_result;
    if (out != nullptr && outlen >= static_cast<int>(sizeof result)) {
        std::memcpy(out, &result, sizeof result);
        outsize = static_cast<int>(sizeof result);
    } else {
        outsize = 0;
    }
    return device.SMDVDevice::DeviceIoControl(code, in, inlen, out, outlen, outsize);
}

}  // namespace

int Tundrel::DeviceIoControl(int code, const void* in, int inlen, void* out, int outlen,
                             int& outsize)
{
    std::cout << "Tundrel::DeviceIoControl " << code << std::endl;
    switch (code) {
    case write_register_code:
        return write_one_register(*this, in, inlen);
    case write_registers_code:
        return write_several_registers(*this, in, inlen);
    case query_signal_code:
    case query_signal_checked_code:
        return query_signal(*this, code, in, inlen, out, outlen, outsize);
    case snapshot_text_code:
        return snapshot_text(*this, out, outlen, outsize);
    case snapshot_object_code:
        return snapshot_object(*this, out, outlen, outsize);
    default:
        return pass_on(*this, code, in, inlen, out, outlen, outsize);
    }
}

int Tundrel::TakeWriteAnswer()
{
    const bool confirmed =
        poll_step == write_register_code
            ? register_buffer[0] == write_expected
            : register_buffer[0] == write_registers_function && register_buffer[1] == write_expected;
    write_result = confirmed ? write_confirmed : write_failed;
    Reset();
    return 0;
}
