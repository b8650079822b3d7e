/*
 * Sends requests through Tundrel::DeviceIoControl by code and checks four things: the return
 * value, the device's write state, the out buffer with its size, and the calls recorded for the
 * host. The request() helpers pass the fixture's out, outlen and outsize along, so a test sets
 * those members first and reads them afterwards. They keep their values from one request to the
 * next. A write request leaves a request outstanding, answer_write() then plays the unit's reply,
 * and write_result goes from -1 to its verdict. Loops that count calls clear the record at the
 * start of a row.
 */
#include "device_fixture.h"

#include <json/reader.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies the words in the host's byte order, two bytes for each, so words({100, 220}) gives a body
// of four bytes with the address first.
std::vector<unsigned char> words(std::initializer_list<std::uint16_t> list)
{
    std::vector<unsigned char> bytes(list.size() * 2);
    std::memcpy(bytes.data(), std::data(list), bytes.size());
    return bytes;
}

// Arguments of the host's DeviceIoControl as the stand-in host records them.
enum HostArgument : Json::ArrayIndex { host_code = 0, host_inlen = 2, host_outlen = 4, host_outsize = 5 };

std::vector<unsigned char> text(const std::string& body) { return {body.begin(), body.end()}; }

class Control : public DeviceTest {
protected:
    // A request whose body is exactly the given bytes, so that reading past
    // inlen shows under the address sanitizer.
    int request(int code, const std::vector<unsigned char>& body, int inlen)
    {
        const std::unique_ptr<unsigned char[]> in(new unsigned char[body.size()]);
        std::copy(body.begin(), body.end(), in.get());
        // An empty body goes in as a null pointer whatever inlen says. The refusal rows use this
        // to offer no body together with a length of 4 or 6.
        return device->DeviceIoControl(code, body.empty() ? nullptr : in.get(), inlen, out,
                                       outlen, outsize);
    }
    int request(int code, const std::vector<unsigned char>& body)
    {
        return request(code, body, static_cast<int>(body.size()));
    }
    // Answers the outstanding write with these register words.
    int answer_write(std::uint16_t word0, std::uint16_t word1)
    {
        // What the two words mean depends on the outstanding write. For code 206 the first is the
        // echoed value; for code 210 they are the function code and the register count.
        const std::uint16_t regs[] = {word0, word1};
        return hostrt::deliver_registers(*device, regs, 2);
    }

    // Starts as zeros, so a test can tell from a zero that nothing was written here.
    unsigned char buffer[64] = {};
    void* out = buffer;
    int outlen = sizeof buffer;
    // A size that no request in these tests reports, so finding -7 afterwards shows that the
    // request left outsize alone.
    int outsize = -7;
};

TEST_F(Control, every_request_is_logged_with_its_code)
{
    for (int code : {206, 210, 310, 320, 801, 803, 5}) {
        SCOPED_TRACE(code);
        testing::internal::CaptureStdout();
        // The results are ignored because some of these codes refuse an empty body. The log line
        // has to appear for refused requests too, and nothing else may be printed.
        request(code, {});
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Tundrel::DeviceIoControl " + std::to_string(code) + "\n");
    }
}

TEST_F(Control, single_register_write_and_its_answer)
{
    const struct {
        std::uint16_t echoed;
        // The write_result after the answer: 1 when the echo equals the 220 that was written, 3
        // when it differs. The row with 0 shows that an echo of zero counts as a wrong value, not
        // as a missing answer.
        int result;
    } answers[] = {{220, 1}, {221, 3}, {0, 3}};
    for (const auto& row : answers) {
        SCOPED_TRACE(row.echoed);
        // Without this the counts of one below would include the calls of earlier rows.
        hostrt::clear_calls(*device);
        EXPECT_EQ(request(206, words({100, 220})), 0);
        EXPECT_EQ(device->poll_step, 206);
        // -1 stands while the write has no answer. It also replaces the verdict that the previous
        // row left.
        EXPECT_EQ(device->write_result, -1);
        EXPECT_EQ(device->write_expected, 220);
        EXPECT_EQ(outsize, -7);
        ASSERT_EQ(calls_named("OpenPort").size(), 1u);
        const auto writes = calls_named("modbus_write_register");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].args[0], 100);
        EXPECT_EQ(writes[0].args[1], 220);
        EXPECT_EQ(hostrt::pending_request(*device).values, std::vector<std::uint16_t>{220});

        // Delivery returns 0 even for a wrong echo; the mismatch shows in write_result alone.
        EXPECT_EQ(answer_write(row.echoed, 0), 0);
        EXPECT_EQ(device->write_result, row.result);
        EXPECT_EQ(calls_named("Reset").size(), 1u);
        EXPECT_EQ(device->poll_step, 206);
    }
}

TEST_F(Control, multiple_register_write_takes_whole_words_after_the_address)
{
    EXPECT_EQ(request(210, words({300, 1, 2, 3, 4})), 0);
    EXPECT_EQ(device->poll_step, 210);
    // For code 210 the expected value is the number of registers, here the four words after
    // address 300, where code 206 keeps the written value itself.
    EXPECT_EQ(device->write_expected, 4);
    hostrt::Request write = hostrt::pending_request(*device);
    EXPECT_EQ(write.kind, hostrt::Request::write_registers);
    EXPECT_EQ(write.address, 300);
    EXPECT_EQ(write.values, (std::vector<std::uint16_t>{1, 2, 3, 4}));

    // Seven bytes are two for the address and five for values. Five bytes hold two whole words, so
    // the values are 1 and 2 and the odd byte is dropped, although the body really has a third
    // value.
    EXPECT_EQ(request(210, words({300, 1, 2, 3}), 7), 0);
    write = hostrt::pending_request(*device);
    EXPECT_EQ(write.values, (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(device->write_expected, 2);

    // The address and as many values as the protocol allows: the largest body that must still be
    // accepted. One more word is refused in the malformed write test.
    std::vector<std::uint16_t> most(1 + SPModbus::max_write_registers, 9);
    std::vector<unsigned char> body(most.size() * 2);
    std::memcpy(body.data(), most.data(), body.size());
    EXPECT_EQ(request(210, body), 0);
    EXPECT_EQ(hostrt::pending_request(*device).count, SPModbus::max_write_registers);
}

TEST_F(Control, multiple_register_answer_must_echo_function_and_count)
{
    const struct {
        std::uint16_t function;
        std::uint16_t count;
        int result;
    } answers[] = {{16, 4, 1}, {16, 3, 3}, {6, 4, 3}, {4, 16, 3}};
    for (const auto& row : answers) {
        SCOPED_TRACE(::testing::Message() << row.function << ", " << row.count);
        ASSERT_EQ(request(210, words({300, 1, 2, 3, 4})), 0);
        EXPECT_EQ(answer_write(row.function, row.count), 0);
        EXPECT_EQ(device->write_result, row.result);
    }
}

TEST_F(Control, malformed_write_is_refused_and_changes_nothing)
{
    // One word for the address and one value more than the limit, so this is the smallest body
    // that is too long.
    std::vector<unsigned char> too_many(2 * (2 + SPModbus::max_write_registers), 1);
    const struct {
        const char* name;
        int code;
        std::vector<unsigned char> body;
        int inlen;
    } refused[] = {
        {"206 without body", 206, {}, 4},
        {"206 of three bytes", 206, words({100, 220}), 3},
        {"206 of negative length", 206, words({100, 220}), -4},
        {"210 without body", 210, {}, 6},
        {"210 without a value", 210, words({100}), 2},
        {"210 of three bytes", 210, words({100, 1}), 3},
        {"210 of negative length", 210, words({100, 1}), -4},
        {"210 over the protocol limit", 210, too_many, static_cast<int>(too_many.size())},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        hostrt::clear_calls(*device);
        // The three values are unlike what an accepted write in this table would leave behind, so
        // a refusal that touches one of them is noticed.
        device->poll_step = 20;
        device->write_result = 1;
        device->write_expected = 5;
        EXPECT_EQ(request(row.code, row.body, row.inlen), -1);
        EXPECT_EQ(device->poll_step, 20);
        EXPECT_EQ(device->write_result, 1);
        EXPECT_EQ(device->write_expected, 5);
        EXPECT_EQ(outsize, -7);
        // No call at all means that the length check comes before the port is opened.
        EXPECT_TRUE(hostrt::calls(*device).empty());
    }
}

TEST_F(Control, signal_query_is_passed_on_when_its_body_is_a_json_object)
{
    // With 7 as the host's result, a request that reached the host can be told from one that the
    // device refused with -1.
    hostrt::set_io_control_result(*device, 7);
    const struct {
        const char* body;
        int inlen;  // -1 for the whole body
        bool passed_on;
        bool passed_on_unchecked;  // as code 310, which does not read "signal_id"
    } bodies[] = {
        {R"({"signal_id": "回风温度当前值"})", -1, true, true},
        {R"({"signal_id": 5})", -1, true, true},
        {R"({"other": [1]})", -1, true, true},
        {"// lenient\n{}", -1, true, true},
        {"{}garbage", 2, true, true},
        {"{", -1, false, false},
        {"", -1, false, false},
        {R"({"signal_id": 5})", 5, false, false},
        {"[1]", -1, false, false},
        {"3", -1, false, false},
        {"null", -1, false, false},
        {R"({"signal_id": [1]})", -1, false, true},
        {R"({"signal_id": {}})", -1, false, true},
    };
    for (int code : {310, 320}) {
        for (int mode : {0, 3, 5}) {
            device->b_mode_ = mode;
            for (const auto& row : bodies) {
                SCOPED_TRACE(::testing::Message() << code << " mode " << mode << ": " << row.body);
                hostrt::clear_calls(*device);
                // A preset verdict, so that the -1 expected below proves the query cleared it. The
                // query does so, and opens the port, even when its body is refused.
                device->write_result = 1;
                const std::vector<unsigned char> body = text(row.body);
                // A length given in the table cuts the text short: 2 leaves "{}" of "{}garbage",
                // which is accepted, and 5 leaves {"sig, which is refused. The parser must
                // therefore stop at inlen.
                const int inlen = row.inlen < 0 ? static_cast<int>(body.size()) : row.inlen;
                const bool passed_on = code == 310 ? row.passed_on_unchecked : row.passed_on;
                EXPECT_EQ(request(code, body, inlen), passed_on ? 7 : -1);
                EXPECT_EQ(device->poll_step, code);
                EXPECT_EQ(device->write_result, -1);
                EXPECT_EQ(calls_named("OpenPort").size(), 1u);
                const auto passed = calls_named("DeviceIoControl");
                // Stops the test on a mismatch, because passed[0] is read next.
                ASSERT_EQ(passed.size(), passed_on ? 1u : 0u);
                if (passed_on) {
                    EXPECT_EQ(passed[0].args[host_code], code);
                    EXPECT_EQ(passed[0].args[host_inlen], inlen);
                    EXPECT_EQ(passed[0].args[host_outlen], outlen);
                }
            }
        }
    }
}

TEST_F(Control, checked_query_in_rule_mode_1_goes_to_the_host_unread)
{
    hostrt::set_io_control_result(*device, 7);
    device->b_mode_ = 1;
    // Code 320 refuses these bodies in modes 0, 3 and 5. In mode 1 they reach the host unparsed,
    // while code 310 below still insists on a JSON object.
    for (const char* body : {"{", "[1]", R"({"signal_id": [1]})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(request(320, text(body)), 7);
    }
    for (const char* body : {"{", "[1]"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(request(310, text(body)), -1);
    }
}

TEST_F(Control, deeply_nested_query_is_refused)
{
    // The brackets are never closed. The call must come back with -1, neither running out of stack
    // nor letting an exception from the parser escape.
    EXPECT_EQ(request(310, text(std::string(5000, '['))), -1);
    EXPECT_TRUE(calls_named("DeviceIoControl").empty());
}

TEST_F(Control, snapshot_text_fits_exactly_or_tells_its_size)
{
    run_round(UnitImage::all_distinct());
    std::string json;
    {
        std::vector<char> big(100000);
        out = big.data();
        outlen = static_cast<int>(big.size());
        ASSERT_EQ(request(801, {}), 0);
        // The length comes from outsize, not from a terminator. The copy is made here because big
        // ends with this block and out must be pointed elsewhere before the next request.
        json.assign(big.data(), outsize);
    }
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(json.back(), '\n');
    // The first newline is the last character, so the document is a single line.
    EXPECT_EQ(json.find('\n'), json.size() - 1);
    Json::Value parsed;
    ASSERT_TRUE(Json::Reader().parse(json, parsed));
    EXPECT_EQ(parsed, device->snapshot);

    const int length = static_cast<int>(json.size());
    // Exactly as long as the text, so one byte more, such as a terminator, would run past the end
    // of the allocation.
    std::vector<char> exact(length, '#');
    out = exact.data();
    outlen = length;
    EXPECT_EQ(request(801, {}), 0);
    EXPECT_EQ(outsize, length);
    EXPECT_EQ(std::string(exact.begin(), exact.end()), json);

    // A buffer that is one byte short gets nothing rather than a cut text, and outsize still tells
    // the length needed. A caller can ask with length 0 and then call again.
    for (int small : {length - 1, 0, -1}) {
        SCOPED_TRACE(small);
        std::fill(exact.begin(), exact.end(), '#');
        outlen = small;
        outsize = -7;
        EXPECT_EQ(request(801, {}), -1);
        EXPECT_EQ(outsize, length);
        EXPECT_EQ(std::string(exact.begin(), exact.end()), std::string(length, '#'));
    }

    out = nullptr;
    outlen = length;
    EXPECT_EQ(request(801, {}), -1);
    EXPECT_EQ(outsize, length);
}

TEST_F(Control, snapshot_text_renders_on_demand_outside_the_rendering_modes)
{
    device->b_mode_ = 2;
    run_round(UnitImage());
    // In this mode a round leaves the snapshot null. Request 801 must fill it, which the member
    // count after the request confirms.
    EXPECT_TRUE(device->snapshot.isNull());
    std::vector<char> big(100000);
    out = big.data();
    outlen = static_cast<int>(big.size());
    ASSERT_EQ(request(801, {}), 0);
    EXPECT_EQ(device->snapshot.size(), 430u);
}

TEST_F(Control, snapshot_object_hands_out_the_document_itself)
{
    run_round(UnitImage());
    constexpr int pointer_size = sizeof(Json::Value*);
    for (int small : {pointer_size - 1, 0, -1}) {
        SCOPED_TRACE(small);
        outlen = small;
        outsize = -7;
        EXPECT_EQ(request(803, {}), -1);
        EXPECT_EQ(outsize, pointer_size);
        EXPECT_EQ(buffer[0], 0);
    }
    out = nullptr;
    outlen = pointer_size;
    EXPECT_EQ(request(803, {}), -1);

    out = buffer;
    EXPECT_EQ(request(803, {}), 0);
    EXPECT_EQ(outsize, pointer_size);
    Json::Value* handed_out = nullptr;
    // The buffer holds the address of the device's own snapshot, not a copy, so the pointer is
    // good only as long as the device lives. memcpy is used because a byte buffer need not be
    // aligned for a pointer.
    std::memcpy(&handed_out, buffer, sizeof handed_out);
    EXPECT_EQ(handed_out, &device->snapshot);
}

TEST_F(Control, other_code_answers_the_last_write_result_before_the_host)
{
    hostrt::set_io_control_result(*device, 9);
    ASSERT_EQ(request(206, words({100, 220})), 0);
    const struct {
        const char* name;
        std::uint16_t echoed;  // 0: no answer yet
        int outlen;
        bool with_out;
        std::int32_t written;  // 0: nothing written
    } cases[] = {
        {"pending write", 0, 4, true, -1},
        {"confirmed write", 220, 4, true, 1},
        {"failed write, larger buffer", 1, 64, true, 3},
        {"buffer too small", 0, 3, true, 0},
        {"negative length", 0, -4, true, 0},
        {"no buffer", 0, 4, false, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Puts write_result back to -1 for this row. An echo of 1 then turns it into 3, since 220
        // was written, and rows without an echo keep -1.
        ASSERT_EQ(request(206, words({100, 220})), 0);
        if (row.echoed != 0)
            answer_write(row.echoed, 0);
        hostrt::clear_calls(*device);
        std::fill(std::begin(buffer), std::end(buffer), 0);
        out = row.with_out ? buffer : nullptr;
        outlen = row.outlen;
        // The host's 9 comes back in each row, even where the result did not fit the buffer, so a
        // short buffer is no error here.
        EXPECT_EQ(request(1234, text("xy")), 9);
        std::int32_t written;
        std::memcpy(&written, buffer, sizeof written);
        EXPECT_EQ(written, row.written);
        // A written result is four bytes, also in the buffer of 64. Otherwise the size is 0, which
        // must replace the 4 that an earlier row left in outsize.
        const int size_before_host = row.written != 0 ? 4 : 0;
        const auto passed = calls_named("DeviceIoControl");
        ASSERT_EQ(passed.size(), 1u);
        EXPECT_EQ(passed[0].args[host_code], 1234);
        EXPECT_EQ(passed[0].args[host_inlen], 2);
        EXPECT_EQ(passed[0].args[host_outlen], row.outlen);
        EXPECT_EQ(passed[0].args[host_outsize], size_before_host);
        EXPECT_EQ(outsize, size_before_host);
    }
}

}  // namespace
