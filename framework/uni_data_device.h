#pragma once
// Generic device over one packed register image: completes polling rounds,
// reloads cached images and keeps the per-device rule tables and snapshot.

#include "framework/analog_rules.h"
#include "framework/clock.h"
#include "framework/comparison_rules.h"
#include "framework/host_call_queue.h"
#include "framework/log_lines.h"
#include "framework/member_slots.h"
#include "framework/member_walk.h"
#include "framework/rule_checks.h"
#include "framework/value_text.h"
#include "framework/rule_files.h"
#include "framework/rule_modes.h"
#include "framework/threshold_rule.h"
#include "host/sp_modbus.h"
#include "host/ttime.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

template <typename Data, typename Bus, int SpType>
class UniDataDevice : public Bus {
    static_assert(std::is_trivially_copyable<Data>::value, "the image is copied byte for byte");

public:
    using ThresholdMap = std::map<std::string, threshold_rule>;
    static constexpr int image_size = static_cast<int>(sizeof(Data));

    UniDataDevice() { std::memset(static_cast<void*>(&image), 0, sizeof image); }

    bool LoadFromCache(const unsigned char* data, int length) override
    {
        if (data == nullptr || length != image_size)
            return false;
        {
            std::lock_guard<std::mutex> lock(data_mutex);
            std::memcpy(static_cast<void*>(&image), data, sizeof image);
        }
        this->data_valid = true;
        RoundDone();
        return true;
    }
    using Bus::LoadFromCache;

    void RoundDone() override;
    int InitSetting(const Json::Value& settings) override;

    // Alarm point reports of a driver; nothing by default.
    virtual void RunCheckThreshold() {}
    // Renders the snapshot of a driver; nothing by default.
    virtual void GenJsonData() {}

    // Decides whether a value is reported as an analogue change under
    // signal_id, with default_id's setting as the template; 1 when reported.
    int CheckAOReport(const std::string& default_id, const std::string& signal_id, float value);

    Data image;
    int b_mode_ = rule_modes::default_mode;
    // Taken for writing through edit(): the mode-3 rules point into them.
    EditCounted<std::map<std::string, std::string>> alarm_codes_map;
    EditCounted<std::map<std::string, std::string>> alarm_signal_map;
    std::map<std::string, std::string> alarm_id_map;
    ThresholdMap up_threshold_map;
    ThresholdMap up2_threshold_map;
    ThresholdMap low_threshold_map;
    ThresholdMap low2_threshold_map;
    boost::posix_time::ptime snapshot_time;
    // mutable: the const value query reads the round time under it.
    mutable std::mutex data_mutex;
    // Members are never removed from it: the render keeps pointers to them.
    Json::Value snapshot;
    std::map<std::string, std::pair<std::string, std::string>> analog_rule_map;

protected:
    // The snapshot members a driver's render writes; guarded by data_mutex.
    MemberSlots snapshot_members;

    unsigned char* image_bytes() { return reinterpret_cast<unsigned char*>(&image); }
    const unsigned char* image_bytes() const
    {
        return reinterpret_cast<const unsigned char*>(&image);
    }

    // Writes the device's data id into the image's first four bytes.
    void StoreDataId()
    {
        const std::uint32_t id = this->DataId();
        std::memcpy(image_bytes(), &id, sizeof id);
    }

    // The local time of the latest completed round, not-a-date-time before
    // the first. Value queries read it without data_mutex, so that the host
    // may ask from inside any call the device makes into it.
    boost::posix_time::ptime CompletedRoundTime() const { return completed_round_time_.load(); }

private:
    // Runs a rule walk under data_mutex, then makes the reports it kept.
    void EvaluateRules(void (UniDataDevice::*collect)());
    // The four limit tables in the order of rule_modes::limit_groups.
    rule_files::ThresholdTables LimitTables()
    {
        return {&up_threshold_map, &up2_threshold_map, &low_threshold_map, &low2_threshold_map};
    }
    // The walks of the rule modes: called under data_mutex, they leave
    // their reports in rule_calls_.
    void CollectAnalogReports();
    void CollectComparisonReports();
    void CollectThresholdReports();
    void CheckSignalThresholdMap(ThresholdMap& rules, bool upper, KeptMembers& members);
    // CheckAOReport's decision, recorded in the setting; the report itself
    // is the caller's.
    // found: the signal id's setting, when the caller has found it.
    bool TakeAOReport(const std::string& default_id, const std::string& signal_id, float value,
                      BAOSettingRecord* found = nullptr);

    HostCallQueue rule_calls_;
    // The snapshot members each rule table read in the round before.
    KeptMembers analog_members_;
    KeptMembers comparison_members_;
    KeptMembers limit_members_[rule_modes::limit_group_count];
    // The mode-1 rules as read from the table at its last load.
    AnalogRuleRecords analog_rules_;
    // The threshold id of the mode-1 rule being walked, when it is needed.
    std::string threshold_id_;
    // The mode-3 rules as read from the tables at their last load.
    ComparisonRuleRecords comparison_rules_;
    // The writer of mode-3 values that are no reals, made when first needed.
    std::unique_ptr<value_texts::JsonTextWriter> comparison_writer_;
    value_texts::JsonTextWriter& ComparisonWriter();
    // The rule tables as a reload found them while reports pointing into
    // them were waiting, kept by those reports until they are made.
    struct RuleTables {
        std::map<std::string, std::pair<std::string, std::string>> analog_rules;
        std::map<std::string, std::string> alarm_ids;
        std::map<std::string, std::string> alarm_codes;
        std::map<std::string, std::string> alarm_signals;
        ThresholdMap limits[rule_modes::limit_group_count];
    };
    std::shared_ptr<const void> RetireTables();
    // The plug-in links no atomics library: this must need none.
    static_assert(std::atomic<boost::posix_time::ptime>::is_always_lock_free,
                  "round time read without a lock");
    std::atomic<boost::posix_time::ptime> completed_round_time_{boost::posix_time::ptime()};
};

template <typename Data, typename Bus, int SpType>
void UniDataDevice<Data, Bus, SpType>::RoundDone()
{
    const plugin_log::FlushOnReturn flush;
    this->data_valid = true;
    const boost::posix_time::ptime now = tundrel_clock::local_now();
    const ttime_t stamp = get_ttime(now);
    {
        // An on-demand render on another thread reads the round time and
        // the image, so both change under the lock.
        std::lock_guard<std::mutex> lock(data_mutex);
        this->last_update_time = now;
        std::memcpy(image_bytes() + image_size - stamp.size(), stamp.data(), stamp.size());
    }
    completed_round_time_.store(now);
    this->SendSP(SpType, image_bytes(), image_size, false);
    this->Reset();
    this->report_seq = 1;
    this->round_event_flag = false;
    RunCheckThreshold();
    const rule_modes::Evaluation evaluation = rule_modes::mode_row(b_mode_).evaluation;
    if (evaluation != rule_modes::Evaluation::none)
        GenJsonData();
    switch (evaluation) {
    case rule_modes::Evaluation::analog_rules:
        EvaluateRules(&UniDataDevice::CollectAnalogReports);
        break;
    case rule_modes::Evaluation::comparison_rules:
        EvaluateRules(&UniDataDevice::CollectComparisonReports);
        break;
    case rule_modes::Evaluation::threshold_tables:
        EvaluateRules(&UniDataDevice::CollectThresholdReports);
        break;
    case rule_modes::Evaluation::none:
        break;
    }
    plugin_log::Line() << "rvSize is " << this->batch_rules.size();
    if (this->DoBatchCheckThreshold(this->batch_rules))
        this->round_event_flag = true;
    this->SaveDeviceHistory(image_bytes(), image_size);
    this->batch_rules.clear();
}

#include "framework/rule_evaluation-inl.h"
#include "framework/settings_loader-inl.h"
