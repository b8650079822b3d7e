/*
 * Decides which register writes may wait for the poll side and words the refusal of the others.
 * read_write_ranges turns an option text into the map of address to allowed range that a WriteDesk
 * is built with. ask checks a request against that map and either puts it in pending_ with a
 * deadline or answers with a refusal document. take and take_expired later empty pending_ between
 * them, both through split_off, and write_result words the answer for a write that left the queue.
 * Nothing here locks pending_, so calls on one desk must not overlap.
 */
#include "outlets/write_desk.h"

#include "options/command_line.h"
#include "outlets/signal_catalog.h"

#include "sim/unit_map.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>

namespace {

// A decimal from 0 to 65535 and nothing else.
bool parse_word(const std::string& text, std::uint16_t& word)
{
    // strtoul alone would skip leading blanks, take a sign and stop quietly at trailing text, so "
    // 7", "-1" and "7x" are turned away here. Five digits also keep the number far from overflow:
    // "99999" passes this line and fails the 65535 test below, while "00008" is taken as 8.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value > 65535)
        return false;
    word = static_cast<std::uint16_t>(value);
    return true;
}

// "160-320" or "8"; false when it is neither.
bool parse_span(const std::string& text, std::uint16_t& first, std::uint16_t& last)
{
    // Without a dash, find gives npos and substr(0, npos) is the whole text, so "8" is parsed
    // twice and becomes 8 to 8. "1-2-3" fails because "2-3" is not all digits, and "5-3" fails on
    // the order. first may already be overwritten when the result is false.
    const std::size_t dash = text.find('-');
    return parse_word(text.substr(0, dash), first) &&
           parse_word(dash == std::string::npos ? text : text.substr(dash + 1), last) && first <= last;
}

// What the unit's map lets a register hold.
WriteRange map_range(unsigned address)
{
    // The lower end is 0 in either case; an address for which the lookup gives no signal takes the
    // full 16-bit range.
    const CatalogSignal* signal = holding_signal(address);
    return {0, signal ? signal->writable_max : 65535u};
}

// "3-309": the unit's holding registers, as its map has them.
std::string holding_registers()
{
    std::string spans;
    for (const sim::AddressRange& range : sim::unit_map)
        if (range.table == sim::Table::holding_register)
            spans += (spans.empty() ? "" : ",") + std::to_string(range.first) + "-" +
                     std::to_string(range.last);
    return spans;
}

// At most echoed_bytes of what was asked, printable ASCII only.
std::string echo(const std::string& payload)
{
    std::string shown = payload.substr(0, WriteDesk::echoed_bytes);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    return payload.size() > WriteDesk::echoed_bytes ? shown + "..." : shown;
}

}  // namespace

std::map<unsigned, WriteRange> read_write_ranges(const std::string& list, const char* option)
{
    std::map<unsigned, WriteRange> writable;
    std::size_t start = 0;
    // The test is <= so that an empty item is still parsed and refused: "8," has size 2, start
    // becomes 2 after the comma, and the extra pass throws. An empty list throws for the same
    // reason. After the last item start is size + 1, which ends the loop.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, comma - start);
        item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
        const std::size_t equals = item.find('=');
        std::uint16_t first = 0;
        std::uint16_t last = 0;
        std::uint16_t low = 0;
        std::uint16_t high = 0;
        if (!parse_span(item.substr(0, equals), first, last) ||
            (equals != std::string::npos && !parse_span(item.substr(equals + 1), low, high)))
            throw UsageError(std::string("--") + option +
                             " wants holding registers like 8=160-320,13,35-37, not '" + list + "'");
        // The counter is wider than 16 bits, so a span ending at 65535 ends too; a 16-bit counter
        // would wrap to 0 and go on.
        for (unsigned address = first; address <= last; ++address) {
            // Every write of it would be refused by the unit, or by the
            // Modbus server on its behalf.
            if (!sim::in_map(sim::Table::holding_register, address))
                throw UsageError(
                    std::string("--") + option + ": register " + std::to_string(address) +
                    " is not one of the unit's holding registers (" + holding_registers() + ")");
            const WriteRange allowed = map_range(address);
            WriteRange range = allowed;
            if (equals != std::string::npos)
                range = {low, high};
            // Only the upper end needs comparing, because map_range's lower end is 0 and no parsed
            // value can be below it.
            if (range.max > allowed.max)
                throw UsageError(std::string("--") + option + ": register " + std::to_string(address) + " takes at most " +
                                 std::to_string(allowed.max) + ", the highest code the unit knows for it");
            // A later item replaces an earlier one for the same register: after "8=1-5,8",
            // register 8 takes whatever the map allows.
            writable[address] = range;
        }
        start = comma + 1;
    }
    return writable;
}

std::optional<Json::Value> WriteDesk::ask(const std::string& unit, const std::string& register_text,
                                          const std::string& payload, bool retained,
                                          std::chrono::steady_clock::time_point now)
{
    // The deadline runs from the moment of asking, not from when the poll side takes the write.
    // The two zeros are placeholders that parse_word fills in below.
    vocab::RegisterWrite write{unit, 0, 0, now + deadline_};
    if (payload.empty())
        return std::nullopt;
    // The order of the tests matters. The address must be parsed before it is looked up, and at()
    // relies on the count() test before it, since it throws for an unknown register. Requests past
    // their deadline still count towards max_pending until take_expired removes them.
    std::string refusal;
    // A retained request would be made again at every connect.
    if (retained)
        refusal = "refused: a retained request";
    else if (!parse_word(register_text, write.address))
        refusal = "refused: no register number";
    else if (writable_.count(write.address) == 0)
        refusal = "refused: register " + std::to_string(write.address) + " is not writable";
    else if (!parse_word(payload, write.value))
        refusal = "refused: the value must be a whole number from 0 to 65535";
    else if (const WriteRange range = writable_.at(write.address); write.value < range.min || write.value > range.max)
        refusal = "refused: register " + std::to_string(write.address) + " takes " + std::to_string(range.min) +
                  " to " + std::to_string(range.max);
    else if (pending_.size() >= max_pending)
        refusal = "refused: too many writes waiting";
    if (refusal.empty()) {
        pending_.push_back(write);
        return std::nullopt;
    }
    Json::Value result(Json::objectValue);
    result["unit"] = unit;
    result["register"] = register_text.substr(0, echoed_bytes);
    result["value"] = echo(payload);
    result["result"] = refusal;
    return result;
}

std::vector<vocab::RegisterWrite> WriteDesk::take(std::chrono::steady_clock::time_point now)
{
    return split_off(now, false);
}

std::vector<vocab::RegisterWrite> WriteDesk::take_expired(std::chrono::steady_clock::time_point now)
{
    return split_off(now, true);
}

std::vector<vocab::RegisterWrite> WriteDesk::split_off(std::chrono::steady_clock::time_point now,
                                                       bool expired)
{
    // Both passes below use this one test with the same now, so what is copied out is exactly what
    // is erased. copy_if and remove_if keep the order, so the taken and the remaining writes both
    // stay in order of arrival.
    const auto wanted = [&](const vocab::RegisterWrite& write) {
        return write.expired(now) == expired;
    };
    std::vector<vocab::RegisterWrite> taken;
    std::copy_if(pending_.begin(), pending_.end(), std::back_inserter(taken), wanted);
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), wanted), pending_.end());
    return taken;
}

std::chrono::steady_clock::time_point WriteDesk::next_deadline() const
{
    auto next = std::chrono::steady_clock::time_point::max();
    for (const vocab::RegisterWrite& write : pending_)
        next = std::min(next, write.deadline);
    return next;
}

Json::Value write_result(const vocab::RegisterWrite& write, const std::string& outcome)
{
    // Register and value are numbers in this document, while a refusal from ask carries them as
    // text, because there they may not have parsed.
    Json::Value result(Json::objectValue);
    result["unit"] = write.unit;
    result["register"] = write.address;
    result["value"] = write.value;
    result["result"] = outcome;
    return result;
}
