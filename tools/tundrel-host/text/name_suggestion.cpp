#include "text/name_suggestion.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace {

// Keeps suggestions readable where many names differ only in a unit number.
constexpr std::size_t max_suggestions = 3;

// Lead bytes of UTF-8: the bits that tell the form, and the sequence length.
struct LeadForm {
    unsigned char mask;
    unsigned char marker;
    std::size_t length;
};

const LeadForm lead_forms[] = {{0x80, 0x00, 1}, {0xE0, 0xC0, 2}, {0xF0, 0xE0, 3}, {0xF8, 0xF0, 4}};

// Code points of UTF-8 text; a byte that starts no valid sequence stands for
// itself, mapped where no decoded character lands (U+DC80..U+DCFF).
std::u32string decode_utf8(const std::string& text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
        for (const LeadForm& form : lead_forms)
            if ((lead & form.mask) == form.marker) {
                length = form.length;
                c = lead & ~form.mask & 0xFF;
                break;
            }
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next =
                i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            if ((next & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (length == 0) {
            out.push_back(0xDC00 | lead);
            ++i;
        } else {
            out.push_back(c);
            i += length;
        }
    }
    return out;
}

bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000'; }

// Full-width number sign, digits and letters as their ASCII forms.
char32_t narrow(char32_t c)
{
    constexpr char32_t full_width_offset = U'\uFF01' - U'!';
    const bool folds = c == U'\uFF03' || (c >= U'\uFF10' && c <= U'\uFF19') ||
                       (c >= U'\uFF21' && c <= U'\uFF3A') || (c >= U'\uFF41' && c <= U'\uFF5A');
    return folds ? c - full_width_offset : c;
}

// The text as a reader sees it: blanks gone, full-width forms narrowed.
std::u32string fold(const std::string& text)
{
    std::u32string out;
    for (char32_t c : decode_utf8(text))
        if (!is_blank(c))
            out.push_back(narrow(c));
    return out;
}

std::size_t edit_distance(const std::u32string& a, const std::u32string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// How many characters may differ before two names count as unrelated: none
// in names too short to tell, one up to five characters, two beyond.
std::size_t allowed_distance(std::size_t length) { return length <= 2 ? 0 : length <= 5 ? 1 : 2; }

}  // namespace

NameSuggester::NameSuggester(std::vector<std::string> names)
{
    for (std::string& name : names) {
        std::u32string folded = fold(name);
        known_.push_back({std::move(name), std::move(folded)});
    }
}

bool NameSuggester::knows(const std::string& name) const
{
    return std::any_of(known_.begin(), known_.end(),
                       [&](const Known& known) { return known.name == name; });
}

std::vector<std::string> NameSuggester::suggest(const std::string& text) const
{
    const std::u32string folded = fold(text);
    // Distance 0 is a name equal to the text once both are folded.
    std::size_t best = allowed_distance(folded.size());
    std::vector<std::string> names;
    for (const Known& known : known_) {
        // Names whose length alone puts them too far away cost nothing, so
        // a long text is only ever measured against names of its length.
        const std::size_t length_gap = known.folded.size() > folded.size()
                                           ? known.folded.size() - folded.size()
                                           : folded.size() - known.folded.size();
        if (length_gap > best)
            continue;
        const std::size_t distance = edit_distance(known.folded, folded);
        if (distance > best)
            continue;
        if (distance < best) {
            best = distance;
            names.clear();
        }
        if (names.size() < max_suggestions)
            names.push_back(known.name);
    }
    return names;
}

std::string either(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

std::string did_you_mean(const std::vector<std::string>& names)
{
    if (names.empty())
        return {};
    std::vector<std::string> quoted;
    for (const std::string& name : names)
        quoted.push_back("\"" + name + "\"");
    return "did you mean " + either(quoted) + "?";
}
