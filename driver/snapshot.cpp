#include "driver/alarm_points.h"
#include "driver/signal_table.h"
#include "driver/snapshot_members.h"
#include "driver/tundrel.h"

#include <json/value.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* invalid_code_text = "无效值";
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

bool holds_text(const Json::Value& member, const char* text)
{
    const std::size_t length = std::strlen(text);
    const char* begin = nullptr;
    const char* end = nullptr;
    return member.getString(&begin, &end) && static_cast<std::size_t>(end - begin) == length &&
           std::memcmp(begin, text, length) == 0;
}

// Texts seldom change from one round to the next; keeping an equal one
// spares an allocation per member.
void set_text(Json::Value& member, const char* text)
{
    if (!holds_text(member, text))
        replace(member, text);
}

// Most numbers and every flag seldom change either; an equal value is left
// as it is, which spares building and swapping in a new one.
void set_number(Json::Value& member, double value)
{
    if (member.type() != Json::realValue || member.asDouble() != value)
        replace(member, value);
}

// Alarms come and go every few rounds: a point whose text flips takes a
// spare of the new text and leaves its old one as a spare, so that once
// each text has been made, flips allocate nothing.
void set_alarm_text(Json::Value& member, bool active, std::vector<Json::Value> (&spares)[2])
{
    const char* const text = active ? alarm_active_text : alarm_clear_text;
    if (holds_text(member, text))
        return;
    std::vector<Json::Value>& wanted = spares[active ? 0 : 1];
    std::vector<Json::Value>& other = spares[active ? 1 : 0];
    if (!holds_text(member, active ? alarm_clear_text : alarm_active_text)) {
        replace(member, text);
        return;
    }
    other.emplace_back();
    other.back().swapPayload(member);
    if (wanted.empty()) {
        replace(member, text);
        return;
    }
    member.swapPayload(wanted.back());
    wanted.pop_back();
}

void set_flag(Json::Value& member, bool active)
{
    if (member.type() != Json::booleanValue || member.asBool() != active)
        replace(member, active);
}

void render_row(const SignalRow& row, const BlockCopy& copy, Json::Value& doc,
                Json::Value& alerts, MemberSlots& members, std::vector<Json::Value> (&spares)[2])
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
                 code < row.texts.count ? row.texts.texts[code] : invalid_code_text);
        break;
    }
    case Rendering::alarms:
        for (std::size_t i = row.alarms.first; i < row.alarms.end; ++i) {
            const AlarmPoint& point = alarm_points[i];
            const bool active = copy.value(point.input) != 0;
            set_alarm_text(members.member(doc, point.name), active, spares);
            set_flag(members.member(alerts, point.name), active);
        }
        break;
    }
}

// The update time as year-month-day hour:minute:second, without leading zeros.
void render_stamp(const std::uint8_t (&stamp)[7], Json::Value& doc, MemberSlots& members)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u-%u-%u %u:%u:%u",
                  static_cast<unsigned>(stamp[0] | stamp[1] << 8), unsigned{stamp[2]},
                  unsigned{stamp[3]}, unsigned{stamp[4]}, unsigned{stamp[5]}, unsigned{stamp[6]});
    set_text(members.member(doc, snapshot_member::update_time), text);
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
                       spare_alarm_texts);
    }
    render_stamp(image.stamp, snapshot, snapshot_members);
    snapshot_members.finish();
}
