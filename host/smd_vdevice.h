/*
 * Declares the base class between the host's device interface and the drivers. Its virtual
 * operations are the points a derived class may override, while history, threshold and report
 * checks are not virtual, so a call to them goes straight to the host's implementation. Init and
 * InitV both lead into InitSetting, which SPModbus overrides. The host's own bookkeeping sits
 * behind a pointer to HostState and so stays out of what a driver can see.
 */
#pragma once
// The host's virtual device: publication, history, threshold checks and the
// host's own control handler. The non-inline operations are the host's.

#include "host/bao_setting.h"
#include "host/rule_value.h"
#include "host/smd_controller.h"
#include "host/vdevice_interface.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <map>
#include <memory>
#include <vector>

// Left incomplete in this header, so the constructor and destructor have to be defined where the
// full type is known: unique_ptr needs it to delete the object.
struct HostState;

class SMDVDevice : public VDeviceInterface {
public:
    using BAOSetting = BAOSettingRecord;

    SMDVDevice();
    ~SMDVDevice() override;
    SMDVDevice(const SMDVDevice&) = delete;
    SMDVDevice& operator=(const SMDVDevice&) = delete;

    int DeviceIoControl(int code, const void* in, int inlen, void* out, int outlen,
                        int& outsize) override;

    // Ends the current exchange with the device.
    virtual void Reset();
    virtual int InitV(SMDVDevice* parent, unsigned int data_id, const Json::Value& settings);
    virtual int Init(std::weak_ptr<SMDController> controller, unsigned int data_id,
                     const Json::Value& settings);
    virtual int InitSetting(const Json::Value& settings);
    virtual bool IsSupportDevice(const std::string& type) const;
    virtual std::shared_ptr<SMDVDevice> GetChildVDevice(unsigned int data_id);
    virtual std::vector<std::shared_ptr<SMDVDevice>> GetAllChildVDevices();
    // Publishes a typed data block.
    virtual int SendSP(int type, const unsigned char* data, unsigned int length, bool immediate);
    virtual int SendDelayData(int delay);
    virtual int SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual float ReadAi(int channel);
    virtual Json::Value Get_SP_Value(unsigned int id, const std::string& name);
    // Starts a polling round.
    virtual int RefreshStatus();

    int SaveDeviceHistory(const void* data, unsigned int length);
    int CheckThreshold(const std::string& alarm_id, const std::string& name, const float& value,
                       int level);
    int CheckAOReport(const std::string& signal_id, float value);
    int CheckThresholdBool(int level, const std::string& alarm_id, const std::string& code,
                           const std::string& name, const std::string& detail, bool active,
                           unsigned short seq);
    bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);

    std::map<std::string, BAOSetting> ao_settings;
    std::uint16_t report_seq = 1;
    boost::posix_time::ptime last_update_time;
    bool data_valid = false;
    std::vector<rule_value> batch_rules;
    bool round_event_flag = false;
    std::map<std::string, int> alarm_levels;
    std::map<std::string, float> alarm_thresholds;

private:
    // Lets the runtime's free functions reach host_state_ without a public accessor that drivers
    // could call.
    friend struct HostAccess;
    std::unique_ptr<HostState> host_state_;
};
