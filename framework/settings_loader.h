#pragma once
// Device settings and rule files.
// Included by uni_data_device.h; not a stand-alone header.

template <typename Data, typename Bus, int SpType>
int UniDataDevice<Data, Bus, SpType>::InitSetting(const Json::Value& settings)
{
    StoreDataId();
    return Bus::InitSetting(settings);
}
