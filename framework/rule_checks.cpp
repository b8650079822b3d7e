#include "framework/rule_checks.h"

#include "framework/kept_text.h"
#include "framework/rule_modes.h"

#include <charconv>
#include <optional>

namespace rule_checks {

bool derive_threshold_id(const std::string& signal_id, std::string& derived)
{
    if (!threshold_id_derivable(signal_id))
        return false;
    copy_over(derived, signal_id);
    derived[3] = '6';
    derived[8] = '1';
    return true;
}

// A real, what measured signals hold, is read without the library's
// checks of the other kinds.
std::optional<float> number_value(const Json::Value& value)
{
    if (value.type() == Json::realValue)
        return static_cast<float>(value.asDouble());
    if (!value.isNumeric())
        return std::nullopt;
    return value.asFloat();
}

std::optional<float> analog_value(const Json::Value& value)
{
    if (const std::optional<float> number = number_value(value))
        return number;
    return value.isBool() ? std::optional<float>(value.asFloat()) : std::nullopt;
}

bool ao_report_due(const BAOSettingRecord& setting, float value, std::int64_t now)
{
    const float last = setting.last_value;
    if (setting.abs_enabled && (value > last + setting.abs_band || value < last - setting.abs_band))
        return true;
    if (setting.pct_enabled && (value > last * (setting.pct_band + 100) / 100 ||
                                value < last * (100 - setting.pct_band) / 100))
        return true;
    // In double, the elapsed seconds and the period (a float times 60) are
    // both exact; float sums would resolve epoch times only to 128 s.
    const std::int64_t elapsed = now - static_cast<std::int64_t>(setting.last_time);
    return setting.period_enabled &&
           static_cast<double>(elapsed) > static_cast<double>(setting.period_minutes) * 60.0;
}

namespace {

// The library's ordering of a value against a real limit: a real (what
// nearly every signal holds) compares as a double, without making a value
// of the limit.
template <typename Order>
bool ordered(const Json::Value& value, double limit, Order order)
{
    if (value.type() == Json::realValue)
        return order(value.asDouble(), limit);
    return order(value, Json::Value(limit));
}

}  // namespace

bool compare(rule_modes::Comparison comparison, const Json::Value& value, float threshold)
{
    const double limit = static_cast<double>(threshold);
    switch (comparison) {
    case rule_modes::Comparison::greater:
        return ordered(value, limit, [](const auto& a, const auto& b) { return a > b; });
    case rule_modes::Comparison::less:
        return ordered(value, limit, [](const auto& a, const auto& b) { return a < b; });
    case rule_modes::Comparison::equal:
        return ordered(value, limit, [](const auto& a, const auto& b) { return a == b; });
    case rule_modes::Comparison::not_equal:
        return ordered(value, limit, [](const auto& a, const auto& b) { return a != b; });
    }
    return false;
}

std::optional<bool> compare(std::string_view word, const Json::Value& value, float threshold)
{
    for (const rule_modes::ComparisonWord& known : rule_modes::comparison_words)
        if (word == known.word)
            return compare(known.comparison, value, threshold);
    return std::nullopt;
}

void limit_message(bool active, float threshold, std::string_view value_text, bool upper,
                   value_texts::NumberTexts& numbers, std::string& message)
{
    if (!active) {
        message.clear();
        return;
    }
    write_over(message, {"当前值", value_text, upper ? "高于阈值:" : "低于阈值:",
                         numbers.text(static_cast<double>(threshold), value_texts::float_digits)});
}

// The threshold as a stream writes a float by default: "%g", six digits.
std::string_view comparison_line(std::string_view signal, const std::string& alarm_id,
                                 std::string_view word, int level, std::string_view value_text,
                                 float threshold, value_texts::NumberTexts& numbers, std::string& line)
{
    char level_text[16];
    const std::to_chars_result level_end =
        std::to_chars(level_text, level_text + sizeof level_text, level);
    const std::string_view level_view(level_text,
                                      static_cast<std::size_t>(level_end.ptr - level_text));
    const std::string_view threshold_text = numbers.text(static_cast<double>(threshold), 6);
    write_over(line, {"dataName:", signal, " alarmId:", alarm_id, " alarmComp:", word, " level:",
                      level_view, " realvalue:", value_text, " vs ", threshold_text, "\n"});
    return line;
}

}  // namespace rule_checks
