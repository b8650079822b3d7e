/*
 * Reloads a device's settings in a fixed order: state taken from the old tables is dropped, the
 * mode is settled, the tables it calls for are refilled, and the bus base class gets the same
 * settings last and supplies the result. RoundDone later picks its rule walk by the same b_mode_.
 */
#pragma once
// Device settings and rule files.
// Included by uni_data_device.h; not a stand-alone header.

#include "framework/rule_files.h"

template <typename Data, typename Bus, int SpType>
int UniDataDevice<Data, Bus, SpType>::InitSetting(const Json::Value& settings)
{
    const plugin_log::FlushOnReturn flush;
    // Reports waiting to be made point into the rule tables: they keep the
    // old ones.
    if (rule_calls_.points_into_tables())
        rule_calls_.keep_tables(RetireTables());
    // The mode-3 records point into the maps edited below, so they go before those change.
    analog_rules_.forget();
    comparison_rules_.forget();
    StoreDataId();
    const std::string data_id = std::to_string(this->DataId());
    // With no mode configured, b_mode_ keeps its value.
    if (const std::optional<int> mode = rule_files::configured_mode(settings)) {
        b_mode_ = *mode;
        plugin_log::Line() << "InitSetting " << data_id << " b_mode_:" << b_mode_;
    }
    rule_files::load_rule_file(data_id, this->DeviceType(), b_mode_,
                               {analog_rule_map, alarm_id_map});
    switch (rule_modes::mode_row(b_mode_).threshold_settings) {
    case rule_modes::ThresholdSettings::comparison:
        rule_files::load_comparison_settings(
            settings, data_id,
            {alarm_signal_map.edit(), alarm_codes_map.edit(), this->alarm_levels,
             this->alarm_thresholds});
        break;
    case rule_modes::ThresholdSettings::limits:
        rule_files::load_threshold_settings(settings, LimitTables());
        break;
    case rule_modes::ThresholdSettings::unread:
        break;
    }
    return Bus::InitSetting(settings);
}
