#pragma once
// Looks keys up in a std::map in ascending order, by one walk along the map
// instead of a search per key: a rule table's ids, sorted once per load, are
// looked up in a table of the host's every round.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ordered_lookup {

// The positions 0 to count - 1 in the ascending order of their keys: the
// order in which a table's rules are looked up.
template <typename KeyOf>
std::vector<std::uint32_t> ascending_positions(std::size_t count, KeyOf key_of)
{
    std::vector<std::uint32_t> positions(count);
    for (std::size_t i = 0; i < count; ++i)
        positions[i] = static_cast<std::uint32_t>(i);
    std::sort(positions.begin(), positions.end(),
              [&key_of](std::uint32_t a, std::uint32_t b) { return key_of(a) < key_of(b); });
    return positions;
}

// Moves at, which lies at or before key's place, to the first entry of
// table not below key; whether that entry is key's. A few steps along the
// table first, as the keys asked mostly lie next to each other; a search
// beyond, for key_text(), the key as a text of the table's type. Inline:
// mode-3 rounds seek two keys of every rule.
template <typename T, typename KeyText>
__attribute__((always_inline)) inline bool seek_with(std::map<std::string, T>& table,
                                                     typename std::map<std::string, T>::iterator& at,
                                                     std::string_view key, const KeyText& key_text)
{
    constexpr int steps = 4;
    for (int step = 0; at != table.end(); ++step) {
        // Written out: as the library's compare, without its clamping.
        const std::string& name = at->first;
        int order = std::char_traits<char>::compare(name.data(), key.data(), std::min(name.size(), key.size()));
        if (order == 0)
            order = name.size() < key.size() ? -1 : name.size() > key.size();
        if (order >= 0)
            return order == 0;
        if (step == steps) {
            at = table.lower_bound(key_text());
            return at != table.end() && at->first == key;
        }
        ++at;
    }
    return false;
}

template <typename T>
__attribute__((always_inline)) inline bool seek(std::map<std::string, T>& table,
                                                typename std::map<std::string, T>::iterator& at,
                                                const std::string& key)
{
    return seek_with(table, at, key, [&key]() -> const std::string& { return key; });
}

// As seek, for a key that is no text of the table's type: copied into
// scratch for a search, which keeps its storage from key to key.
template <typename T>
__attribute__((always_inline)) inline bool seek(std::map<std::string, T>& table,
                                                typename std::map<std::string, T>::iterator& at,
                                                std::string_view key, std::string& scratch)
{
    return seek_with(table, at, key, [key, &scratch]() -> const std::string& {
        scratch.assign(key.data(), key.size());
        return scratch;
    });
}

// The entry of table under key, or end, with at as for seek.
template <typename T>
typename std::map<std::string, T>::iterator find_from(std::map<std::string, T>& table,
                                                      typename std::map<std::string, T>::iterator& at,
                                                      const std::string& key)
{
    return seek(table, at, key) ? at : table.end();
}

// As table[key], with at and scratch as for seek.
template <typename T>
__attribute__((always_inline)) inline T& entry_from(std::map<std::string, T>& table,
                                                    typename std::map<std::string, T>::iterator& at,
                                                    std::string_view key, std::string& scratch)
{
    if (!seek(table, at, key, scratch))
        at = table.emplace_hint(at, std::string(key), T());
    return at->second;
}

}  // namespace ordered_lookup
