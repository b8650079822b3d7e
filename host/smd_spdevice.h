#pragma once
// The host's serial-port device: owns the line and the current exchange.

#include "host/smd_vdevice.h"

enum EnumParity { PARITY_NONE, PARITY_ODD, PARITY_EVEN };

class SMDSPDevice : public SMDVDevice {
public:
    void Reset() override;
    int Init(std::weak_ptr<SMDController> controller, unsigned int data_id,
             const Json::Value& settings) override;
    int RefreshStatus() override;

    // Parses raw bytes received on the line.
    virtual int process(unsigned char* data, unsigned int length);
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned int length);
    virtual int SendParityData(const unsigned char* data, unsigned int length, EnumParity parity);
    virtual int OpenPort();
    virtual int ClosePort();

    int poll_step = 0;
    bool serial_flag = false;
    int line_speed = 0;
};
