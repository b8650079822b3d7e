#include "event_log.h"

#include <json/reader.h>
#include <json/writer.h>

#include <stdexcept>
#include <vector>

EventLog::EventLog(const std::string& path)
{
    if (path.empty())
        return;
    out_ = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
    if (!*out_)
        throw std::runtime_error("cannot write " + path);
}

void EventLog::attach(SMDVDevice& device)
{
    if (enabled())
        hostrt::set_listener(device, [this](const hostrt::Call& call) { write_call(call); });
}

void EventLog::write_call(const hostrt::Call& call)
{
    Json::Value line(Json::objectValue);
    line["event"] = call.name;
    line["args"] = call.args;
    write(line);
}

void EventLog::write_snapshot(const Json::Value& document)
{
    Json::Value line(Json::objectValue);
    line["event"] = "snapshot";
    line["snapshot"] = document;
    write(line);
}

void EventLog::write(const Json::Value& line)
{
    if (!enabled())
        return;
    const std::string text = compact_json(line);
    std::lock_guard<std::mutex> lock(mutex_);
    *out_ << text << '\n';
    out_->flush();
}

std::string compact_json(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["precision"] = 17;
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

Json::Value fetch_snapshot(SMDVDevice& device)
{
    std::vector<char> buffer(64 * 1024);
    int size = 0;
    int result = device.DeviceIoControl(801, nullptr, 0, buffer.data(), static_cast<int>(buffer.size()), size);
    if (result != 0 && size > static_cast<int>(buffer.size())) {
        buffer.resize(static_cast<std::size_t>(size));
        result = device.DeviceIoControl(801, nullptr, 0, buffer.data(), size, size);
    }
    if (result != 0 || size <= 0 || size > static_cast<int>(buffer.size()))
        return Json::Value();
    Json::Value document;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(buffer.data(), buffer.data() + size, &document, &errors))
        return Json::Value();
    return document;
}
