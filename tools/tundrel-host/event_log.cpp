#include "event_log.h"

#include <sstream>
#include <stdexcept>

namespace {

std::unique_ptr<Json::StreamWriter> compact_writer()
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["precision"] = 17;
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
}

}  // namespace

std::string compact_json(const Json::Value& value)
{
    std::ostringstream out;
    compact_writer()->write(value, &out);
    return out.str();
}

EventLog::EventLog(const std::string& path)
{
    if (path.empty())
        return;
    writer_ = compact_writer();
    out_ = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
    if (!*out_)
        throw std::runtime_error("cannot write " + path);
}

void EventLog::attach(SMDVDevice& device, std::function<void(const hostrt::Call&)> tap)
{
    hostrt::set_recording(device, enabled() || tap);
    if (tap)
        hostrt::set_listener(device, [this, tap = std::move(tap)](const hostrt::Call& call) {
            write_call(call);
            tap(call);
        });
    else if (enabled())
        hostrt::set_listener(device, [this](const hostrt::Call& call) { write_call(call); });
}

// Written around the arguments rather than built as a line: a round makes
// hundreds of calls, and a copy of each argument list would cost more than
// writing it.
void EventLog::write_call(const hostrt::Call& call)
{
    if (!enabled())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    *out_ << "{\"args\":";
    writer_->write(call.args, out_.get());
    *out_ << ",\"event\":" << Json::valueToQuotedString(call.name.c_str()) << "}\n";
}

// The document is the device's own: written where it lies, not copied.
// A snapshot ends a round, so the round's lines are flushed with it.
void EventLog::write_snapshot(const Json::Value& document)
{
    if (!enabled())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    *out_ << "{\"event\":\"snapshot\",\"snapshot\":";
    writer_->write(document, out_.get());
    *out_ << "}\n";
    out_->flush();
}

void EventLog::write(const Json::Value& line)
{
    if (!enabled())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    writer_->write(line, out_.get());
    *out_ << '\n';
    out_->flush();
}

const Json::Value* fetch_snapshot(SMDVDevice& device)
{
    const Json::Value* document = nullptr;
    int size = 0;
    if (device.DeviceIoControl(803, nullptr, 0, &document, static_cast<int>(sizeof document), size) != 0 ||
        size != static_cast<int>(sizeof document))
        return nullptr;
    return document;
}
