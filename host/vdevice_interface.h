#pragma once
// Root of the host's device interface. The order of the virtual operations
// across this chain of classes is the binary contract with the host: new
// operations go at the end of the most derived class that introduces them.

#include <json/value.h>

#include <cstdint>
#include <stdexcept>
#include <string>

class VDeviceInterface {
public:
    // Value query; this default has no data to offer.
    virtual Json::Value Get_Value(unsigned int /*id*/, const std::string& /*name*/) const
    {
        throw std::out_of_range("数据未就绪");
    }
    // Reloads a cached data block given as text.
    virtual bool LoadFromCache(const std::string& text)
    {
        return LoadFromCache(reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size()));
    }
    // Reloads a cached data block; false when it is not taken.
    virtual bool LoadFromCache(const unsigned char* /*data*/, int /*length*/) { return false; }
    virtual std::uint32_t DataId() const { return data_id_; }
    virtual const std::string& DeviceType() const { return device_type_; }
    virtual int DeviceIoControl(int code, const void* in, int inlen, void* out, int outlen,
                                int& outsize) = 0;
    // Completes a polling round.
    virtual void RoundDone() {}
    virtual bool UseControllerDb() { return use_controller_db_; }
    virtual ~VDeviceInterface() = default;

    std::uint32_t data_id_ = 0;
    std::string device_type_;
    bool use_controller_db_ = false;
};
