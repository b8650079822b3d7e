/*
 * Runs the unit's serial exchange as a chain of requests and replies. RefreshStatus asks for block
 * 0, and process_payload copies each poll reply into the image and asks for the next block until
 * the last one ends the round. StartExchange points the same poll_step at a control code instead,
 * so TakeReply hands the next reply to SettleWrite when that code is a register write.
 * WriteOutcome then reads the result.
 */
#include "driver/tundrel.h"

#include "driver/control_codes.h"

#include <cstring>

Tundrel::Tundrel()
{
    device_type_ = "tundrel";
    line_speed = 9600;
    serial_flag = true;
}

Tundrel::~Tundrel() = default;

Json::Value Tundrel::Get_Value(unsigned int, const std::string&) const
{
    // No lock: the host may ask from inside a call the device makes into it.
    const boost::posix_time::ptime round_time = CompletedRoundTime();
    if (round_time.is_not_a_date_time())
        throw std::out_of_range("数据未就绪");
    const std::int64_t age = (tundrel_clock::local_now() - round_time).total_seconds();
    // A round completed 60 seconds ago still counts as current, one of 61 seconds does not. Both
    // cases throw, so the caller learns the state of the data from the exception's text.
    if (age >= 61)
        throw std::out_of_range("数据已超时");
    throw std::out_of_range("不支持变量");
}

int Tundrel::InitSetting(const Json::Value& settings)
{
    StoreDataId();
    return UniDataDevice::InitSetting(settings);
}

int Tundrel::RefreshStatus()
{
    SMDSPDevice::RefreshStatus();
    {
        std::lock_guard<std::mutex> lock(exchange_mutex_);
        // Set before block 0 is requested, because TakeReply tells which block a reply belongs to
        // from this step alone.
        poll_step = first_poll_step;
    }
    RequestBlock(0);
    return 1;
}

void Tundrel::RequestBlock(std::size_t index)
{
    const PollBlock& block = poll_blocks[index];
    switch (block.space) {
    case Space::coil:
        modbus_read_bits(block.first, block.count);
        break;
    case Space::discrete_input:
        modbus_read_input_bits(block.first, block.count);
        break;
    case Space::holding_register:
        modbus_read_registers(block.first, block.count);
        break;
    case Space::input_register:
        modbus_read_input_registers(block.first, block.count);
        break;
    }
}

void Tundrel::CopyBlock(std::size_t index)
{
    const PollBlock& block = poll_blocks[index];
    // Bits take one byte each in the image and registers two, so 741 coils copy 741 bytes and 125
    // registers copy 250.
    const bool bits = block.space == Space::coil || block.space == Space::discrete_input;
    const void* source = bits ? static_cast<const void*>(bit_buffer)
                              : static_cast<const void*>(register_buffer);
    // An on-demand render may run on another host thread meanwhile.
    std::lock_guard<std::mutex> lock(data_mutex);
    std::memcpy(image_bytes() + block.offset, source, block.bytes());
}

int Tundrel::process_payload(SPModbus::tab_type, unsigned int)
{
    const Reply reply = TakeReply();
    switch (reply.kind) {
    case Reply::poll_block:
        CopyBlock(reply.block);
        // Indexes run from 0 to 9, so only the reply for block 9 completes the round.
        if (reply.block + 1 == poll_block_count) {
            RoundDone();
            return 0;
        }
        RequestBlock(reply.block + 1);
        return 1;
    case Reply::register_write:
        Reset();
        return 0;
    case Reply::nothing:
        break;
    }
    return 1;
}

void Tundrel::StartExchange(int code, std::optional<int> expected)
{
    {
        std::lock_guard<std::mutex> lock(exchange_mutex_);
        poll_step = code;
        // Cleared under the same lock that sets the code, so WriteOutcome cannot pair the new
        // request with the previous write's result.
        write_result = -1;
        if (expected)
            write_expected = *expected;
    }
    OpenPort();
}

int Tundrel::WriteOutcome() const
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return write_result;
}

Tundrel::Reply Tundrel::TakeReply()
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    // Step 13 yields block 2 and leaves 14 for the next reply. Step 20 yields block 9 and stays,
    // as there is no further block to move to.
    if (poll_step >= first_poll_step && poll_step <= last_poll_step) {
        const std::size_t block = static_cast<std::size_t>(poll_step - first_poll_step);
        if (poll_step != last_poll_step)
            ++poll_step;
        return {Reply::poll_block, block};
    }
    if (control_code::is_register_write(poll_step)) {
        SettleWrite();
        return {Reply::register_write, 0};
    }
    return {Reply::nothing, 0};
}

void Tundrel::SettleWrite()
{
    constexpr int confirmed = 1;
    constexpr int failed = 3;
    // A write-multiple answer echoes the function code in its first word.
    constexpr std::uint16_t write_registers_function = 16;
    // A single-register write is matched on word 0 alone. With 5 expected after another write
    // code, words 16 and 5 give 1, while 16 and 4 give 3.
    const bool echoed = poll_step == control_code::write_register
                            ? register_buffer[0] == write_expected
                            : register_buffer[0] == write_registers_function &&
                                  register_buffer[1] == write_expected;
    write_result = echoed ? confirmed : failed;
}
