#pragma once
// Texts that keep their storage from round to round.

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

// Copies text over kept. A kept text mostly has the room already, as it
// held a text of the same kind the round before: then a length set and one
// copy do, without the general replace the library makes of an assign.
inline void copy_over(std::string& kept, std::string_view text)
{
    if (text.size() > kept.capacity()) {
        kept.assign(text);
        return;
    }
    // A text no longer than kept may be a part of it: copied before the
    // length is cut. A longer one cannot be: what kept lacks is appended,
    // which spares filling the room first.
    const std::size_t held = kept.size();
    if (text.size() > held) {
        std::memcpy(kept.data(), text.data(), held);
        kept.append(text.data() + held, text.size() - held);
        return;
    }
    if (!text.empty())
        std::memmove(kept.data(), text.data(), text.size());
    kept.resize(text.size());
}

// Writes parts one after another over text, which is sized once. No part
// may lie in text.
inline void write_over(std::string& text, std::initializer_list<std::string_view> parts)
{
    std::size_t size = 0;
    for (std::string_view part : parts)
        size += part.size();
    text.resize(size);
    char* at = text.data();
    for (std::string_view part : parts)
        if (!part.empty()) {
            std::memcpy(at, part.data(), part.size());
            at += part.size();
        }
}
