#pragma once
// Provider roots through which the host receives device factories.

class SMDSPDevice;

class Provider {
public:
    virtual ~Provider() = default;
};

class SMDSPDeviceProvider : public Provider {
public:
    ~SMDSPDeviceProvider() override = default;
    // Makes a new device; the caller owns it.
    virtual SMDSPDevice* create() const = 0;
};
