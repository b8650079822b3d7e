#pragma once
// The precision air-conditioning unit driver.

#include "driver/tundrel_data.h"
#include "framework/uni_data_device.h"

#include <mutex>
#include <optional>
#include <vector>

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

    // The serial exchange: poll_step says whether the poll chain or a control
    // request holds it. A control request starts its hold here, and the reply
    // handler settles a register write; only they, and the poll chain's
    // steps, change poll_step, write_result and write_expected, all under
    // exchange_mutex_, so that a request on another host thread and the
    // reply handler see one state. The host is never called under it.

    // Takes the exchange over for a control code, so that the unit's next
    // reply answers it; a register write's answer must echo expected.
    void StartExchange(int code, std::optional<int> expected);
    // The outcome of the last register write, as write_result says it.
    int WriteOutcome() const;

    // Texts a render took out of the snapshot when a member's text changed
    // its length, for the next member that needs a text of that length;
    // guarded by data_mutex.
    std::vector<Json::Value> spare_texts;

private:
    // What the reply being delivered answers.
    struct Reply {
        enum Kind { poll_block, register_write, nothing } kind;
        std::size_t block;  // of a poll block
    };
    Reply TakeReply();
    // Takes the reply in register_buffer as the answer to the pending write;
    // exchange_mutex_ is held.
    void SettleWrite();
    void RequestBlock(std::size_t index);
    void CopyBlock(std::size_t index);

    mutable std::mutex exchange_mutex_;
};
