#include "hosting/event_log.h"

#include "hosting/lost_output.h"
#include "hosting/say.h"
#include "options/defaults.h"

#include "driver/control_codes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <variant>

void append_args(json_text::Text& out, const hostrt::CallView& call, json_text::RealTexts* reals)
{
    out += '[';
    for (std::size_t i = 0; i < call.count; ++i) {
        if (i > 0)
            out += ',';
        std::visit(
            [&out, reals](const auto& arg) {
                using Kind = std::decay_t<decltype(arg)>;
                if constexpr (std::is_same_v<Kind, std::string_view>)
                    json_text::append_quoted(out, arg.data(), arg.data() + arg.size());
                else if constexpr (std::is_same_v<Kind, const std::vector<std::uint16_t>*>) {
                    out += '[';
                    for (std::size_t j = 0; j < arg->size(); ++j) {
                        if (j > 0)
                            out += ',';
                        json_text::append_integer(out, Json::Int64{(*arg)[j]});
                    }
                    out += ']';
                } else if constexpr (std::is_same_v<Kind, double>) {
                    if (reals != nullptr)
                        reals->append(out, arg);
                    else
                        json_text::append_real(out, arg);
                }
                else if constexpr (std::is_same_v<Kind, bool>)
                    out += arg ? "true" : "false";
                else
                    json_text::append_integer(out, arg);
            },
            call.args[i]);
    }
    out += ']';
}

EventLog::EventLog(const std::string& path)
{
    if (path.empty())
        return;
    out_ = std::make_unique<RotatingFile>(path, out_file_bytes, out_files);
    loss_ = std::make_unique<LineLoss>(Output::out, "--out " + out_->path());
    reals_ = std::make_unique<json_text::RealTexts>();
}

EventLog::~EventLog()
{
    if (!enabled())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    write_pending();
}

std::string EventLog::unit_head(const std::string& unit)
{
    json_text::Text head;
    head += "{\"unit\":";
    json_text::append_quoted(head, unit.data(), unit.data() + unit.size());
    head += ',';
    return std::string(head.view());
}

void EventLog::attach(SMDVDevice& device, std::function<void(const hostrt::CallView&)> tap, const std::string& unit)
{
    hostrt::set_recording(device, enabled() || tap);
    std::string head = unit.empty() ? std::string(call_head) : unit_head(unit) + std::string(call_head.substr(1));
    if (tap)
        hostrt::set_view_listener(device, [this, tap = std::move(tap), head](const hostrt::CallView& call) {
            write_call(call, head);
            tap(call);
        });
    else if (enabled())
        hostrt::set_view_listener(device, [this, head](const hostrt::CallView& call) { write_call(call, head); });
}

void EventLog::write_pending()
{
    const std::string_view text = pending_.view();
    if (text.empty())
        return;
    loss_->wrote(text, out_->write(text));
    pending_.clear();
}

// Written around the arguments rather than built as a line: a round makes
// hundreds of calls, and a copy of each argument list would cost more than
// writing it. A device that makes calls but never ends a round (one that
// gets no answers) has them written once they fill a good share of a round.
void EventLog::write_call(const hostrt::CallView& call, std::string_view head)
{
    if (!enabled())
        return;
    constexpr std::size_t pending_limit = 256 * 1024;
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += head;
    append_args(pending_, call, reals_.get());
    pending_ += line_end(call.name);
    if (pending_.size() >= pending_limit)
        write_pending();
}

// A call's name is one of the runtime's literals: its line's end is made
// once, and found again by where the name lies.
std::string_view EventLog::line_end(const char* name)
{
    Found& found = found_[(reinterpret_cast<std::uintptr_t>(name) >> 3) % found_.size()];
    if (found.name == name)
        return line_ends_[found.at].second;
    for (std::size_t i = 0; i < line_ends_.size(); ++i)
        if (line_ends_[i].first == name) {
            found = {name, i};
            return line_ends_[i].second;
        }
    json_text::Text end;
    end += ",\"event\":";
    json_text::append_quoted(end, name, name + std::strlen(name));
    end += "}\n";
    found = {name, line_ends_.size()};
    return line_ends_.emplace_back(name, end.view()).second;
}

// The document is the device's own: written where it lies, not copied.
// A snapshot ends a round, so the round's lines are written with it.
void EventLog::write_snapshot(const Json::Value& document, const std::string& unit)
{
    if (!enabled())
        return;
    const std::string head = unit.empty() ? std::string("{") : unit_head(unit);
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += head;
    pending_ += "\"event\":\"snapshot\",\"snapshot\":";
    json_text::append(pending_, document, *reals_);
    pending_ += "}\n";
    write_pending();
}

void EventLog::write(const Json::Value& line)
{
    if (!enabled())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    json_text::append(pending_, line);
    pending_ += '\n';
    write_pending();
}

const Json::Value* fetch_snapshot(SMDVDevice& device)
{
    const Json::Value* document = nullptr;
    int size = 0;
    if (device.DeviceIoControl(control_code::snapshot_object, nullptr, 0, &document,
                               static_cast<int>(sizeof document), size) != 0 ||
        size != static_cast<int>(sizeof document))
        return nullptr;
    return document;
}
