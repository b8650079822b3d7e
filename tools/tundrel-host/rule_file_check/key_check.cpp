/*
 * Checks the entries of a rule file against the names and comparison words the plug-in knows. The
 * rule mode decides which sections are read and what their keys and values mean; section_uses
 * turns that into a list. check_rule_file has the reader fetch just those sections, then runs
 * check_key and check_value over each entry. Both add to the findings the reader has already
 * begun, and the whole list is sorted by line at the end.
 */
#include "rule_file_check/key_check.h"

#include "rule_file_check/rule_file_reader.h"

#include "framework/rule_modes.h"

#include <algorithm>

namespace {

using rule_modes::KeyMeaning;
using rule_modes::ValueForm;

// A section as the plug-in reads it in the mode checked.
struct SectionUse {
    const char* section;
    KeyMeaning key;
    ValueForm value;
};

// A mode that reads neither section gives an empty list; then no entry is checked and only the
// reader's own findings remain.
std::vector<SectionUse> section_uses(int mode)
{
    const rule_modes::RuleMode& reading = rule_modes::mode_row(mode);
    std::vector<SectionUse> uses;
    if (reading.ai)
        uses.push_back({rule_modes::analog_section, reading.ai->key, reading.ai->value});
    if (reading.alarm)
        uses.push_back({rule_modes::alarm_section, reading.alarm->key, reading.alarm->value});
    return uses;
}

std::vector<std::string> known_comparison_words()
{
    std::vector<std::string> words;
    for (const rule_modes::ComparisonWord& word : rule_modes::comparison_words)
        words.push_back(word.word);
    return words;
}

const NameSuggester comparison_words(known_comparison_words());

std::string with_suggestion(std::string message, const NameSuggester& known,
                            const std::string& text)
{
    const std::string hint = did_you_mean(known.suggest(text));
    return hint.empty() ? message : message + "; " + hint;
}

std::string before_first(const std::string& text, char separator)
{
    // Without the separator find gives npos and the whole text comes back; "a_b_c" cut at '_'
    // gives "a".
    return text.substr(0, text.find(separator));
}

void check_key(const SectionUse& use, const RuleEntry& entry, const RuleNames& names,
               std::vector<Finding>& findings)
{
    const bool wants_alarm = use.key == KeyMeaning::alarm_point;
    // Only the part before the first underscore is looked up when the key carries a suffix, so the
    // suffix itself is not checked.
    const std::string name =
        use.key == KeyMeaning::signal_then_suffix ? before_first(entry.key, '_') : entry.key;
    const NameSuggester& known = wants_alarm ? names.alarm_points : names.signals;
    if (known.knows(name))
        return;
    std::string message = std::string("unknown ") + (wants_alarm ? "alarm point " : "signal ") +
                          quoted(name) + " in " + use.section;
    // The two differ only when a suffix was cut off; the whole key is then quoted too, so that the
    // reader can find it in the file.
    if (name != entry.key)
        message += " key " + quoted(entry.key);
    // Alarm points and signals are easily taken for each other.
    const NameSuggester& other = wants_alarm ? names.signals : names.alarm_points;
    // A name of the other kind is spelled correctly and merely in the wrong place, so it gets that
    // note instead of a spelling suggestion.
    if (other.knows(name))
        message += wants_alarm ? " (that is a signal)" : " (that is an alarm point)";
    else
        message = with_suggestion(message, known, name);
    findings.push_back(error_at(entry.line, message));
}

void check_value(const SectionUse& use, const RuleEntry& entry, std::vector<Finding>& findings)
{
    const std::size_t comma = entry.value.find(',');
    // The std::string in the middle is needed: use.section is a plain character pointer, and two
    // of those cannot be joined with +.
    const std::string where =
        use.section + std::string(" value ") + quoted(entry.value) + " of " + quoted(entry.key);
    switch (use.value) {
    case ValueForm::id_and_name:
        // The rule still runs, only under the wrong display name.
        if (comma == std::string::npos)
            findings.push_back(
                warning_at(entry.line, where + " has no comma; the plug-in takes it whole as "
                                               "signal id and as display name"));
        break;
    case ValueForm::alarm_id:
        // Any text is an alarm id; what follows a comma is dropped.
        break;
    case ValueForm::id_and_comparison: {
        if (comma == std::string::npos) {
            findings.push_back(
                error_at(entry.line,
                         where + " has no comma before a comparison word; the rule never reports"));
            break;
        }
        // Everything after the first comma counts, blanks and further commas included: "7,a,b" is
        // looked up as "a,b", and "7, a" as " a".
        const std::string word = entry.value.substr(comma + 1);
        if (!comparison_words.knows(word))
            findings.push_back(error_at(
                entry.line, with_suggestion("unknown comparison " + quoted(word) + " in " + where +
                                                " (" + either(known_comparison_words()) + ")",
                                            comparison_words, word)));
        break;
    }
    }
}

}  // namespace

std::vector<Finding> check_rule_file(const std::string& path, int mode, const RuleNames& names)
{
    const std::vector<SectionUse> uses = section_uses(mode);
    std::vector<std::string> section_names;
    for (const SectionUse& use : uses)
        section_names.push_back(use.section);
    RuleFileContents contents = read_rule_file(path, section_names);
    // A reference into contents, so both checks below append to the reader's findings. The return
    // at the end copies the list out before contents is destroyed.
    std::vector<Finding>& findings = contents.findings;
    for (const SectionUse& use : uses)
        for (const RuleEntry& entry : contents.sections[use.section]) {
            check_key(use, entry, names, findings);
            check_value(use, entry, findings);
        }
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return findings;
}
