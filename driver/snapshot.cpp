#include "driver/alarm_points.h"
#include "driver/signal_table.h"
#include "driver/snapshot_members.h"
#include "driver/tundrel.h"

#include <json/value.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>
#include <vector>
#include <cstring>

namespace {

constexpr const char* alarm_active_text = "告警";
constexpr const char* alarm_clear_text = "正常";

constexpr std::size_t largest_block_bytes()
{
    std::size_t largest = 0;
    for (const PollBlock& block : poll_blocks)
        largest = std::max(largest, block.bytes());
    return largest;
}

// One poll block copied out of the image, read by Modbus address.
class BlockCopy {
public:
    BlockCopy(const unsigned char* image, const PollBlock& block) : block_(block)
    {
        std::memcpy(bytes_, image + block.offset, block.bytes());
    }

    // The unsigned raw value of a bit or register of the block.
    unsigned value(unsigned address) const
    {
        const unsigned char* at = bytes_ + (block_.offset_of(address) - block_.offset);
        if (block_.bytes() == block_.count)
            return *at;
        std::uint16_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    }

private:
    const PollBlock& block_;
    unsigned char bytes_[largest_block_bytes()];
};

// Gives member the value made of what, in place of its own. Only the value
// moves: the library's assignment also swaps comments and source offsets,
// which a rendered member never has, and costs more than the value itself.
template <typename T>
void replace(Json::Value& member, T what)
{
    Json::Value fresh(what);
    member.swapPayload(fresh);
}

// The text a member holds, empty for any other value.
std::string_view text_of(const Json::Value& member)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!member.getString(&begin, &end))
        return {};
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// Gives a text member a new text without making one, once the render has
// made enough: the library keeps each text in storage of its own length,
// which a text of the same length is written over (getString hands out
// that storage, which the member owns alone). A text of another length
// takes a spare of that length, and the member's own goes to the spares.
// Only a member that held no text yet, or a length no spare has, makes one.
void set_text(Json::Value& member, std::string_view text, std::vector<Json::Value>& spares)
{
    if (member.type() != Json::stringValue) {
        Json::Value fresh(text.data(), text.data() + text.size());
        member.swapPayload(fresh);
        return;
    }
    const std::string_view held = text_of(member);
    if (held == text)
        return;
    if (held.size() != text.size()) {
        const auto spare = std::find_if(spares.begin(), spares.end(), [&](const Json::Value& value) {
            return text_of(value).size() == text.size();
        });
        if (spare == spares.end()) {
            spares.emplace_back();
            spares.back().swapPayload(member);
            Json::Value fresh(text.data(), text.data() + text.size());
            member.swapPayload(fresh);
            return;
        }
        member.swapPayload(*spare);
    }
    std::memcpy(const_cast<char*>(text_of(member).data()), text.data(), text.size());
}

// Most numbers and every flag seldom change either; an equal value is left
// as it is, which spares building and swapping in a new one.
void set_number(Json::Value& member, double value)
{
    if (member.type() != Json::realValue || member.asDouble() != value)
        replace(member, value);
}

void set_flag(Json::Value& member, bool active)
{
    if (member.type() != Json::booleanValue || member.asBool() != active)
        replace(member, active);
}

void render_row(const SignalRow& row, const BlockCopy& copy, Json::Value& doc,
                Json::Value& alerts, MemberSlots& members, std::vector<Json::Value>& spares)
{
    switch (row.rendering) {
    case Rendering::flag:
    case Rendering::number:
        set_number(members.member(doc, row.key), static_cast<double>(copy.value(row.address)));
        break;
    case Rendering::quotient: {
        const float quotient = static_cast<float>(copy.value(row.address)) / row.divisor;
        set_number(members.member(doc, row.key), static_cast<double>(quotient));
        break;
    }
    case Rendering::pair: {
        const std::uint32_t whole =
            static_cast<std::uint32_t>(copy.value(row.address)) << 16 | copy.value(row.address + 1u);
        set_number(members.member(doc, row.key),
                   static_cast<double>(whole) / static_cast<double>(row.divisor));
        break;
    }
    case Rendering::enumeration: {
        const unsigned code = copy.value(row.address);
        set_text(members.member(doc, row.key),
                 code < row.texts.count ? row.texts.texts[code] : snapshot_member::invalid_code, spares);
        break;
    }
    case Rendering::alarms:
        for (std::size_t i = row.alarms.first; i < row.alarms.end; ++i) {
            const AlarmPoint& point = alarm_points[i];
            const bool active = copy.value(point.input) != 0;
            set_text(members.member(doc, point.name), active ? alarm_active_text : alarm_clear_text,
                     spares);
            set_flag(members.member(alerts, point.name), active);
        }
        break;
    }
}

// The update time as year-month-day hour:minute:second, without leading zeros.
void render_stamp(const std::uint8_t (&stamp)[7], Json::Value& doc, MemberSlots& members,
                  std::vector<Json::Value>& spares)
{
    const unsigned parts[] = {static_cast<unsigned>(stamp[0] | stamp[1] << 8), stamp[2], stamp[3],
                              stamp[4], stamp[5], stamp[6]};
    const char separators[] = "-- ::";
    char text[40];
    char* at = text;
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        if (i != 0)
            *at++ = separators[i - 1];
        at = std::to_chars(at, text + sizeof text, parts[i]).ptr;
    }
    set_text(members.member(doc, snapshot_member::update_time),
             std::string_view(text, static_cast<std::size_t>(at - text)), spares);
}

}  // namespace

void Tundrel::GenJsonData()
{
    std::lock_guard<std::mutex> lock(data_mutex);
    if (last_update_time == snapshot_time)
        return;
    snapshot_time = last_update_time;

    snapshot_members.start();
    Json::Value& alerts = snapshot_members.member(snapshot, snapshot_member::alarm_states);
    std::size_t row = 0;
    for (std::size_t block = 0; block < poll_block_count; ++block) {
        const BlockCopy copy(image_bytes(), poll_blocks[block]);
        for (; row < signal_row_count && block_of(signal_rows[row]) == block; ++row)
            render_row(signal_rows[row], copy, snapshot, alerts, snapshot_members,
                       spare_texts);
    }
    render_stamp(image.stamp, snapshot, snapshot_members, spare_texts);
    snapshot_members.finish();
}
