#include "driver/tundrel.h"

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
    poll_step = first_poll_step;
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
    const bool bits = block.space == Space::coil || block.space == Space::discrete_input;
    const void* source = bits ? static_cast<const void*>(bit_buffer)
                              : static_cast<const void*>(register_buffer);
    // An on-demand render may run on another host thread meanwhile.
    std::lock_guard<std::mutex> lock(data_mutex);
    std::memcpy(image_bytes() + block.offset, source, block.bytes());
}

int Tundrel::process_payload(SPModbus::tab_type, unsigned int)
{
    if (poll_step >= first_poll_step && poll_step <= last_poll_step) {
        const std::size_t index = static_cast<std::size_t>(poll_step - first_poll_step);
        CopyBlock(index);
        if (poll_step == last_poll_step) {
            RoundDone();
            return 0;
        }
        ++poll_step;
        RequestBlock(index + 1);
        return 1;
    }
    if (poll_step == 206 || poll_step == 210)
        return TakeWriteAnswer();
    return 1;
}
