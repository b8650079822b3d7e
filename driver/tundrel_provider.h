#pragma once
#include "driver/tundrel.h"
#include "framework/provider.h"

// The plug-in's one provider: makes Tundrel devices.
class TundrelProvider : public SMDSPDeviceProvider {
public:
    ~TundrelProvider() override = default;
    SMDSPDevice* create() const override { return new Tundrel(); }
};
