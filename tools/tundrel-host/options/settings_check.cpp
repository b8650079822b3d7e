/*
 * Finds the values in a device's settings that would be misread or skipped, and words a warning
 * for each; the settings themselves are not changed. settings_warnings runs the checks in turn:
 * the rule mode, then the threshold rules in the form that mode reads, then the host's own
 * warnings. To say what a value is taken as, the helpers repeat the reading by text: text_form
 * gives the text, and atoi_of or strtod the number at its start. All checks append to one list, so
 * the order of the calls is the order of the lines the user sees.
 */
#include "options/settings_check.h"

#include "text/json_text.h"
#include "text/name_suggestion.h"

#include "framework/rule_modes.h"
#include "runtime/host_settings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using hostrt::kind_of;
using hostrt::member;

using rule_modes::ThresholdSettings;

// The text the plug-in reads a configuration value through; none for an
// array or an object, which it cannot read as text.
std::optional<std::string> text_form(const Json::Value& value)
{
    // Arrays and objects are sorted out first because jsoncpp's asString throws for them. Null
    // gives an empty text, and a boolean "true" or "false".
    if (value.isArray() || value.isObject())
        return std::nullopt;
    return value.asString();
}

// The whole text is a number, as opposed to one that atoi or atof cut short.
bool reads_whole(const std::string& text, bool whole_number)
{
    // end is left at the first character not used: "12x" stops at the x, and "2.5" stops at the
    // point when a whole number is wanted. An empty text would also leave end at the terminator,
    // hence the separate test for it.
    char* end = nullptr;
    if (whole_number)
        std::strtoll(text.c_str(), &end, 10);
    else
        std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

// Text without a leading number gives 0, and "3x" gives 3. Values too large for int are held at
// its limits, so 99999999999 becomes 2147483647 instead of being cut to some other number by the
// cast.
int atoi_of(const std::string& text)
{
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(number, INT_MIN, INT_MAX));
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Null and the empty string count as not given. An array or object does count, so that it reaches
// check_limit and is reported there rather than passing for a missing key.
bool given(const Json::Value& value)
{
    const std::optional<std::string> text = text_form(value);
    return !value.isNull() && (!text || !text->empty());
}

std::string known_modes()
{
    std::vector<std::string> numbers;
    for (const rule_modes::RuleMode& mode : rule_modes::modes)
        numbers.push_back(std::to_string(mode.number));
    return either(numbers);
}

// Gives at most one warning about the mode's value: unreadable, read as something other than
// written, or read properly but not a known mode.
void check_mode(const Json::Value& settings, std::vector<std::string>& warnings)
{
    const Json::Value& app = member(settings, rule_modes::mode_section);
    if (!app.isNull() && !app.isObject())
        warnings.push_back(quoted(rule_modes::mode_section) + " is " + kind_of(app) +
                           ", not an object: ignored, the rule mode stays 1");
    const Json::Value& mode = member(app, rule_modes::mode_member);
    if (mode.isNull())
        return;
    const std::string where =
        quoted(rule_modes::mode_section) + "/" + quoted(rule_modes::mode_member) + " " + compact_json(mode);
    const std::optional<std::string> text = text_form(mode);
    if (!text) {
        warnings.push_back(where + " is " + kind_of(mode) +
                           ", not a number: the plug-in cannot read it");
        return;
    }
    // Asks rule_mode instead of reading the value again, so the number in the warning is the one
    // check_thresholds is given too.
    const int taken = rule_mode(settings);
    const bool known = rule_modes::find(taken) != nullptr;
    // True when the text is more than the number taken from it: 2.5 and "2x" are both taken as 2,
    // and true as 0. The string "2" is fine, since the whole of it is read.
    if (!mode.isIntegral() && !(mode.isString() && reads_whole(*text, true)))
        warnings.push_back(where + " is taken as rule mode " + std::to_string(taken) +
                           (known ? "" : ", which evaluates nothing"));
    else if (!known)
        warnings.push_back(where + " is no rule mode (" + known_modes() +
                           "): nothing is evaluated");
}

// Warns when a limit is neither a JSON number nor a text that is a number from end to end. For
// example "30C" is reported as taken as 30, and true or an array as 0. Callers pass only values
// for which given() holds.
void check_limit(const std::string& where, const Json::Value& rule, const char* key,
                 bool whole_number, std::vector<std::string>& warnings)
{
    const Json::Value& value = member(rule, key);
    const std::string text = text_form(value).value_or("");
    if (value.isNumeric() || reads_whole(text, whole_number))
        return;
    char taken[32];
    if (whole_number)
        std::snprintf(taken, sizeof taken, "%d", atoi_of(text));
    else
        std::snprintf(taken, sizeof taken, "%g", std::strtod(text.c_str(), nullptr));
    warnings.push_back(where + " " + quoted(key) + " " + compact_json(value) + " is taken as " +
                       taken);
}

void check_threshold_rule(const std::string& where, const Json::Value& rule,
                          std::vector<std::string>& warnings)
{
    for (const char* key : {rule_modes::rule_id_member, rule_modes::signal_name_member})
        if (!given(member(rule, key))) {
            // Returns at the first missing key: the whole rule is skipped, so warnings about its
            // limits would mislead.
            warnings.push_back(where + " has no usable " + quoted(key) + ": skipped");
            return;
        }
    for (const rule_modes::LimitGroup& group : rule_modes::limit_groups) {
        // Adds up three booleans. 0 means the limit is simply not used and needs no warning, 1 or
        // 2 that it is incomplete, and only a complete group has its values checked.
        const int count = given(member(rule, group.value_key)) +
                          given(member(rule, group.recover_key)) +
                          given(member(rule, group.level_key));
        if (count == 0)
            continue;
        if (count < 3) {
            warnings.push_back(where + " gives only part of " + quoted(group.value_key) + ", " +
                               quoted(group.recover_key) + " and " + quoted(group.level_key) +
                               ": that limit is skipped");
            continue;
        }
        check_limit(where, rule, group.value_key, false, warnings);
        check_limit(where, rule, group.recover_key, false, warnings);
        check_limit(where, rule, group.level_key, true, warnings);
    }
}

// Rule modes that read "thresholdSetting" each read it in their own form.
void check_thresholds(const Json::Value& settings, int mode, std::vector<std::string>& warnings)
{
    const Json::Value& thresholds = member(settings, rule_modes::thresholds_member);
    // The mode decides how the section is read, so what is wrong under one mode may be of no
    // concern under another. Member contents are looked into only for the limits form; otherwise a
    // member just has to be an object.
    const ThresholdSettings form = rule_modes::mode_row(mode).threshold_settings;
    if (form == ThresholdSettings::unread || thresholds.isNull())
        return;
    if (!thresholds.isObject()) {
        warnings.push_back(quoted(rule_modes::thresholds_member) + " is " + kind_of(thresholds) +
                           ", not an object: ignored");
        return;
    }
    for (auto it = thresholds.begin(); it != thresholds.end(); ++it) {
        const std::string where = quoted(rule_modes::thresholds_member) + " member " + quoted(it.name());
        if (!it->isObject())
            warnings.push_back(where + " is " + kind_of(*it) + ", not an object: skipped");
        else if (form == ThresholdSettings::limits)
            check_threshold_rule(where, *it, warnings);
    }
}

}  // namespace

// An array or object as the mode falls back to the default, as a missing one does, while an empty
// or wordy text goes through atoi_of and gives 0.
int rule_mode(const Json::Value& settings)
{
    const Json::Value& mode =
        member(member(settings, rule_modes::mode_section), rule_modes::mode_member);
    const std::optional<std::string> text = text_form(mode);
    return mode.isNull() || !text ? rule_modes::default_mode : atoi_of(*text);
}

std::vector<std::string> settings_warnings(const Json::Value& settings)
{
    std::vector<std::string> warnings;
    check_mode(settings, warnings);
    check_thresholds(settings, rule_mode(settings), warnings);
    for (std::string& note : hostrt::host_settings_warnings(settings))
        warnings.push_back(std::move(note));
    return warnings;
}
