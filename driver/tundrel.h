#pragma once
// The precision air-conditioning unit driver.

#include "driver/tundrel_data.h"
#include "framework/uni_data_device.h"

class Tundrel : public UniDataDevice<Tundrel_Data_t, SPModbus, 5156> {
public:
    static constexpr int first_poll_step = 11;
    static constexpr int last_poll_step = first_poll_step + static_cast<int>(poll_block_count) - 1;

    Tundrel();
    ~Tundrel() override;

    Json::Value Get_Value(unsigned int id, const std::string& name) const override;
    int DeviceIoControl(int code, const void* in, int inlen, void* out, int outlen,
                        int& outsize) override;
    int InitSetting(const Json::Value& settings) override;
    int RefreshStatus() override;
    int process_payload(SPModbus::tab_type table, unsigned int length) override;
    void RunCheckThreshold() override;
    void GenJsonData() override;

    int write_result = -1;    // last register write: -1 pending, 1 confirmed, 3 failed
    int write_expected = -1;  // what the unit's answer to that write must echo

private:
    void RequestBlock(std::size_t index);
    void CopyBlock(std::size_t index);
    int TakeWriteAnswer();
};
