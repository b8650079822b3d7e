/*
 * Implements the host's device classes as a recorder. While recording is on, a recorded operation
 * becomes a CallView that goes to the listener in force or, without one, into a stored list. The
 * Modbus request calls touch no line: they leave one pending Request, which pending_request copies
 * and take_request removes, and a deliver function plays the reply by filling the device's buffer
 * and calling process_payload. Each device has its own HostState, whose mutex is held whenever the
 * stored list, the pending request or the listener is changed.
 */
#include "runtime/host_runtime.h"
#include "runtime/host_settings.h"

#include "host/ttime.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <type_traits>

using Listener = std::function<void(const hostrt::CallView&)>;

struct HostState {
    mutable std::mutex mutex;
    std::vector<hostrt::Call> calls;
    // The listener in force, read without the lock: a device makes hundreds
    // of calls a round. Each one ever set is kept, under the lock, until the
    // device goes, so that a call still inside one that another replaces
    // ends safely.
    std::atomic<const Listener*> listener{nullptr};
    // Holds pointers, so growth of the vector does not move the function objects that the atomic
    // pointer refers to.
    std::vector<std::unique_ptr<const Listener>> listeners;
    hostrt::Request request;
    // The preset results and the recording switch are plain fields outside the mutex: set them
    // before another thread uses the device.
    int io_control_result = 0;
    bool batch_result = false;
    int init_result = 0;
    bool recording = true;
};

// SMDVDevice names this struct as its friend. A const device still yields a state that can be
// changed, because the constness of a unique_ptr does not extend to what it points to; the const
// queries below rely on that to lock the mutex.
struct HostAccess {
    static HostState& state(const SMDVDevice& device) { return *device.host_state_; }
};

namespace {

HostState& state_of(const SMDVDevice& device) { return HostAccess::state(device); }

// Callers test this first, so that a device measured alone pays nothing for
// the arguments of a record.
bool recording(const SMDVDevice& device) { return state_of(device).recording; }

void record(const SMDVDevice& device, const char* name, std::initializer_list<hostrt::Arg> args,
            std::string_view bytes = {})
{
    HostState& state = state_of(device);
    // Arguments and bytes are only borrowed from the caller and end with this call, so a listener
    // that keeps something must copy it, as call_of does.
    const hostrt::CallView call{name, args.begin(), args.size(), bytes};
    // The acquire pairs with the release in set_view_listener, so a thread that sees the pointer
    // also sees the finished function. The listener runs without the mutex held and may therefore
    // call pending_request or take_request itself. Calls it receives are not stored as well.
    if (const Listener* listener = state.listener.load(std::memory_order_acquire)) {
        (*listener)(call);
        return;
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    state.calls.push_back(hostrt::call_of(call));
}

// second: the device's argument after the address as it passed it, the
// value of a single write or else the count.
int request(SMDVDevice& device, const char* name, hostrt::Request wanted, int second)
{
    // Read out now, because wanted is moved from below.
    const Json::Int64 address = wanted.address;
    const bool write_list = wanted.kind == hostrt::Request::write_registers;
    // The values as written: the request itself may be taken as soon as it
    // is set.
    const std::vector<std::uint16_t> written =
        write_list && recording(device) ? wanted.values : std::vector<std::uint16_t>{};
    {
        // One request is held at a time, and a new one replaces one not yet taken. It is stored
        // before the call is recorded, so a listener already finds it through pending_request. The
        // lock ends with this block, since record may need the same mutex.
        HostState& state = state_of(device);
        std::lock_guard<std::mutex> lock(state.mutex);
        state.request = std::move(wanted);
    }
    if (recording(device)) {
        if (write_list)
            record(device, name, {address, Json::Int64{second}, &written});
        else
            record(device, name, {address, Json::Int64{second}});
    }
    return 0;
}

}  // namespace

// The year takes two bytes, low byte first: 2024 is 0x07E8 and gives E8 07. Fractions of a second
// are dropped.
ttime_t get_ttime(const boost::posix_time::ptime& t)
{
    ttime_t out{};
    // Not-a-date-time and the infinities have no calendar fields to read, so they become seven
    // zero bytes, which no real date yields because its month is at least 1.
    if (t.is_special())
        return out;
    const auto date = t.date();
    const auto time = t.time_of_day();
    const unsigned year = static_cast<unsigned>(date.year());
    out[0] = static_cast<unsigned char>(year & 0xFF);
    out[1] = static_cast<unsigned char>(year >> 8);
    out[2] = static_cast<unsigned char>(date.month().as_number());
    out[3] = static_cast<unsigned char>(date.day().as_number());
    out[4] = static_cast<unsigned char>(time.hours());
    out[5] = static_cast<unsigned char>(time.minutes());
    out[6] = static_cast<unsigned char>(time.seconds());
    return out;
}

SMDController::~SMDController() = default;

// ---- SMDVDevice ----------------------------------------------------------

SMDVDevice::SMDVDevice() : host_state_(std::make_unique<HostState>()) {}

SMDVDevice::~SMDVDevice() = default;

// The record keeps the positions of the call's arguments, with each buffer replaced by its length:
// inlen 4, outlen 64 and outsize 0 are recorded after the code as 4, 4, 64, 64, 0. The output
// buffer and outsize stay as the caller left them.
int SMDVDevice::DeviceIoControl(int code, const void*, int inlen, void*, int outlen, int& outsize)
{
    // Buffers are recorded as their lengths.
    if (recording(*this))
        record(*this, "DeviceIoControl",
               {Json::Int64{code}, Json::Int64{inlen}, Json::Int64{inlen}, Json::Int64{outlen},
                Json::Int64{outlen}, Json::Int64{outsize}});
    return state_of(*this).io_control_result;
}

void SMDVDevice::Reset()
{
    if (recording(*this))
        record(*this, "Reset", {});
}

int SMDVDevice::InitV(SMDVDevice*, unsigned int data_id, const Json::Value& settings)
{
    data_id_ = data_id;
    // A virtual call, so a driver's override runs first and reaches the version below only if it
    // calls its base. The id is set beforehand so that the override can already use it. The parent
    // is ignored here, as the controller is in Init.
    return InitSetting(settings);
}

int SMDVDevice::Init(std::weak_ptr<SMDController>, unsigned int data_id,
                     const Json::Value& settings)
{
    data_id_ = data_id;
    return InitSetting(settings);
}

int SMDVDevice::InitSetting(const Json::Value& settings)
{
    // Settings are applied before the preset result is returned, whatever that result is.
    hostrt::apply_host_settings(*this, settings);
    return state_of(*this).init_result;
}

bool SMDVDevice::IsSupportDevice(const std::string& type) const { return type == DeviceType(); }

std::shared_ptr<SMDVDevice> SMDVDevice::GetChildVDevice(unsigned int) { return {}; }

std::vector<std::shared_ptr<SMDVDevice>> SMDVDevice::GetAllChildVDevices() { return {}; }

int SMDVDevice::SendSP(int type, const unsigned char* data, unsigned int length, bool immediate)
{
    if (recording(*this))
        record(*this, "SendSP", {Json::Int64{type}, Json::UInt64{length}, immediate},
               std::string_view(reinterpret_cast<const char*>(data), length));
    return 0;
}

// This and the next five operations record nothing and change nothing, so calling them leaves no
// trace in the stored calls.
int SMDVDevice::SendDelayData(int) { return 0; }
int SMDVDevice::SendDoData(int, char) { return 0; }
int SMDVDevice::ReadDi(int) { return 0; }
float SMDVDevice::ReadAi(int) { return 0; }
Json::Value SMDVDevice::Get_SP_Value(unsigned int, const std::string&) { return {}; }
int SMDVDevice::RefreshStatus() { return 0; }

int SMDVDevice::SaveDeviceHistory(const void* data, unsigned int length)
{
    if (recording(*this))
        record(*this, "SaveDeviceHistory", {Json::UInt64{length}},
               std::string_view(static_cast<const char*>(data), length));
    return 0;
}

int SMDVDevice::CheckThreshold(const std::string& alarm_id, const std::string& name,
                               const float& value, int level)
{
    // Widening the float to double is exact, so the record shows the float's true value: 0.1f
    // appears as about 0.100000001, not 0.1. Compare it with a float constant, not a double one.
    if (recording(*this))
        record(*this, "CheckThreshold", {alarm_id, name, double{value}, Json::Int64{level}});
    return 0;
}

int SMDVDevice::CheckAOReport(const std::string& signal_id, float value)
{
    if (recording(*this))
        record(*this, "CheckAOReport", {signal_id, double{value}});
    return 0;
}

int SMDVDevice::CheckThresholdBool(int level, const std::string& alarm_id,
                                   const std::string& code, const std::string& name,
                                   const std::string& detail, bool active, unsigned short seq)
{
    if (recording(*this))
        record(*this, "CheckThresholdBool",
               {Json::Int64{level}, alarm_id, code, name, detail, active, Json::Int64{seq}});
    return 0;
}

bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules)
{
    // Just the number of rules is recorded, not their content.
    if (recording(*this))
        record(*this, "DoBatchCheckThreshold", {Json::UInt64{rules.size()}});
    return state_of(*this).batch_result;
}

// ---- SMDSPDevice ---------------------------------------------------------

void SMDSPDevice::Reset()
{
    {
        // The inner block releases the mutex before the base Reset records the call. That may lock
        // the same mutex, which is not recursive, so holding it would deadlock. Dropping the
        // request first means that a listener told of the reset finds none pending.
        HostState& state = state_of(*this);
        std::lock_guard<std::mutex> lock(state.mutex);
        state.request = hostrt::Request{};
    }
    SMDVDevice::Reset();
}

int SMDSPDevice::Init(std::weak_ptr<SMDController> controller, unsigned int data_id,
                      const Json::Value& settings)
{
    return SMDVDevice::Init(std::move(controller), data_id, settings);
}

int SMDSPDevice::RefreshStatus() { return 0; }
int SMDSPDevice::process(unsigned char*, unsigned int) { return 0; }
bool SMDSPDevice::IsProcessing() { return state_of(*this).request.kind != hostrt::Request::none; }
bool SMDSPDevice::IsStalled() { return false; }
int SMDSPDevice::SendData(const unsigned char*, unsigned int) { return 0; }
int SMDSPDevice::SendParityData(const unsigned char*, unsigned int, EnumParity) { return 0; }

int SMDSPDevice::OpenPort()
{
    if (recording(*this))
        record(*this, "OpenPort", {});
    return 0;
}

int SMDSPDevice::ClosePort() { return 0; }

// ---- SPModbus ------------------------------------------------------------

int SPModbus::InitSetting(const Json::Value& settings) { return SMDSPDevice::InitSetting(settings); }

int SPModbus::process(unsigned char*, unsigned int) { return 0; }

int SPModbus::on_error()
{
    std::cout << "SPModbus get error" << std::endl;
    return 0;
}

int SPModbus::modbus_read_bits(int address, int count)
{
    return request(*this, "modbus_read_bits", {hostrt::Request::read_bits, address, count, {}},
                   count);
}

int SPModbus::modbus_read_input_bits(int address, int count)
{
    return request(*this, "modbus_read_input_bits",
                   {hostrt::Request::read_input_bits, address, count, {}}, count);
}

int SPModbus::modbus_read_registers(int address, int count)
{
    return request(*this, "modbus_read_registers",
                   {hostrt::Request::read_registers, address, count, {}}, count);
}

int SPModbus::modbus_read_input_registers(int address, int count)
{
    return request(*this, "modbus_read_input_registers",
                   {hostrt::Request::read_input_registers, address, count, {}}, count);
}

// The request holds the value cut to 16 bits, while the record keeps the int as passed: -1 is
// written as 0xFFFF but recorded as -1.
int SPModbus::modbus_write_register(int address, int value)
{
    return request(*this, "modbus_write_register",
                   {hostrt::Request::write_register, address, 1,
                    {static_cast<std::uint16_t>(value)}},
                   value);
}

int SPModbus::modbus_write_registers(int address, int count, const std::uint16_t* values)
{
    std::vector<std::uint16_t> list;
    // The values are copied, so the caller's array may go once this returns. With a null pointer
    // or a count of zero or less nothing is read and the list stays empty.
    if (values != nullptr && count > 0)
        list.assign(values, values + count);
    return request(*this, "modbus_write_registers",
                   {hostrt::Request::write_registers, address, count, std::move(list)}, count);
}

// ---- hostrt --------------------------------------------------------------

namespace hostrt {

// Returns a copy made under the lock, so the caller can walk it while the device goes on making
// calls. Calls made with a listener set or recording off are not in it.
std::vector<Call> calls(const SMDVDevice& device)
{
    HostState& state = state_of(device);
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.calls;
}

void clear_calls(SMDVDevice& device)
{
    HostState& state = state_of(device);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.calls.clear();
}

// Turns a borrowed view into a record that owns its data and can outlive the call. A write of the
// values 1 and 2 at address 10 gets the arguments [10, 2, [1, 2]].
Call call_of(const CallView& view)
{
    Call call{view.name, Json::Value(Json::arrayValue), std::string(view.bytes)};
    for (std::size_t i = 0; i < view.count; ++i)
        std::visit(
            [&](const auto& arg) {
                using Kind = std::decay_t<decltype(arg)>;
                // Built from both ends of the view, because a string_view need not end in a zero
                // byte and may contain some.
                if constexpr (std::is_same_v<Kind, std::string_view>)
                    call.args.append(Json::Value(arg.data(), arg.data() + arg.size()));
                else if constexpr (std::is_same_v<Kind, const std::vector<std::uint16_t>*>) {
                    Json::Value list(Json::arrayValue);
                    for (std::uint16_t value : *arg)
                        list.append(Json::Int{value});
                    call.args.append(std::move(list));
                } else
                    call.args.append(arg);
            },
            view.args[i]);
    return call;
}

void set_view_listener(SMDVDevice& device, std::function<void(const CallView&)> listener)
{
    HostState& state = state_of(device);
    std::lock_guard<std::mutex> lock(state.mutex);
    // Stays null for an empty function, which sends later calls back to the stored list. Another
    // thread may still be inside the previous listener when this returns, so what that one
    // captured must stay valid until such calls have ended.
    const Listener* in_force = nullptr;
    if (listener)
        in_force = state.listeners.emplace_back(std::make_unique<const Listener>(std::move(listener))).get();
    state.listener.store(in_force, std::memory_order_release);
}

void set_listener(SMDVDevice& device, std::function<void(const Call&)> listener)
{
    // An empty function has to be passed on as empty: wrapped in the lambda below it would count
    // as a listener and throw on the first call.
    if (!listener)
        set_view_listener(device, nullptr);
    else
        set_view_listener(device, [listener = std::move(listener)](const CallView& view) {
            listener(call_of(view));
        });
}

Request pending_request(const SMDVDevice& device)
{
    HostState& state = state_of(device);
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.request;
}

// Reads and clears the request under one lock, so two callers cannot both get it. With nothing
// pending the result is a default Request.
Request take_request(SMDVDevice& device)
{
    HostState& state = state_of(device);
    std::lock_guard<std::mutex> lock(state.mutex);
    return std::exchange(state.request, Request{});
}

void set_io_control_result(SMDVDevice& device, int result)
{
    state_of(device).io_control_result = result;
}

void set_batch_result(SMDVDevice& device, bool result) { state_of(device).batch_result = result; }

void set_init_result(SMDVDevice& device, int result) { state_of(device).init_result = result; }

// Off silences both the list and the listener, but a Modbus call still leaves its pending request.
void set_recording(SMDVDevice& device, bool on) { state_of(device).recording = on; }

int deliver_bits(SPModbus& device, const std::uint8_t* bits, std::size_t count)
{
    // Cut to the size of bit_buffer, so 2001 bits arrive as 2000. Entries past the count keep what
    // an earlier reply left there. A pending request is not cleared by delivery; take_request does
    // that.
    count = std::min<std::size_t>(count, SPModbus::max_read_bits);
    std::memcpy(device.bit_buffer, bits, count);
    return device.process_payload(SPModbus::TAB_BITS, static_cast<unsigned>(count));
}

int deliver_registers(SPModbus& device, const std::uint16_t* registers, std::size_t count)
{
    count = std::min<std::size_t>(count, SPModbus::max_read_registers);
    // memcpy counts bytes, so the limit of 125 registers makes 250 bytes.
    std::memcpy(device.register_buffer, registers, count * sizeof(std::uint16_t));
    return device.process_payload(SPModbus::TAB_REGISTERS, static_cast<unsigned>(count));
}

int deliver_error(SPModbus& device) { return device.on_error(); }

}  // namespace hostrt
