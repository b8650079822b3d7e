#pragma once
// The host's Modbus master. A request call only sends; the reply arrives
// later through process_payload (data in bit_buffer / register_buffer) or,
// for a failed exchange, through on_error.

#include "host/smd_spdevice.h"

#include <cstdint>

class SPModbus : public SMDSPDevice {
public:
    enum tab_type { TAB_BITS, TAB_INPUT_BITS, TAB_REGISTERS, TAB_INPUT_REGISTERS };

    // Protocol limits of one request.
    static constexpr int max_read_bits = 2000;
    static constexpr int max_read_registers = 125;
    static constexpr int max_write_registers = 123;

    int InitSetting(const Json::Value& settings) override;
    int process(unsigned char* data, unsigned int length) override;

    virtual int process_payload(tab_type table, unsigned int length) = 0;
    virtual int on_error();

    int modbus_read_bits(int address, int count);
    int modbus_read_input_bits(int address, int count);
    int modbus_read_registers(int address, int count);
    int modbus_read_input_registers(int address, int count);
    int modbus_write_register(int address, int value);
    int modbus_write_registers(int address, int count, const std::uint16_t* values);

    std::uint8_t bit_buffer[max_read_bits] = {};
    std::uint16_t register_buffer[max_read_registers] = {};
};
