#pragma once
// Per-round rule evaluation of the rule modes 1, 3 and 5.
// Included by uni_data_device.h; not a stand-alone header.

template <typename Data, typename Bus, int SpType>
void UniDataDevice<Data, Bus, SpType>::EvaluateAnalogRules()
{
    std::lock_guard<std::mutex> lock(data_mutex);
}

template <typename Data, typename Bus, int SpType>
void UniDataDevice<Data, Bus, SpType>::EvaluateComparisonRules()
{
    std::lock_guard<std::mutex> lock(data_mutex);
}

template <typename Data, typename Bus, int SpType>
int UniDataDevice<Data, Bus, SpType>::CheckAOReport(const std::string&, const std::string&, float)
{
    return 0;
}

template <typename Data, typename Bus, int SpType>
void UniDataDevice<Data, Bus, SpType>::CheckSignalThresholdMap(ThresholdMap&, bool)
{
}
