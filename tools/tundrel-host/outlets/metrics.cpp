#include "outlets/metrics.h"

#include "outlets/signal_catalog.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace {

constexpr char alarm_states[] = "AlertArray";

// A label value: backslash, double quote and line feed escaped.
std::string label(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

void family(std::ostream& out, const std::string& name, const char* type, const std::string& help)
{
    out << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
}

void signal_gauges(std::ostream& out, const Json::Value& snapshot)
{
    for (const CatalogSignal& signal : SignalCatalog::instance().signals()) {
        const Json::Value& value = snapshot[signal.name];
        if (!signal.numeric || !value.isNumeric())
            continue;
        const QuantityForm& form = form_of(signal.quantity);
        const std::string name = "tundrel_" + signal.id + form.metric_suffix;
        family(out, name, "gauge", label(signal.name));
        out << name << "{name=\"" << label(signal.name) << "\"} "
            << metric_number(rounded(value.asDouble() * form.metric_scale, signal.decimals + form.metric_decimals))
            << "\n";
    }
}

void alarm_gauges(std::ostream& out, const Json::Value& snapshot)
{
    family(out, "tundrel_alarm_active", "gauge", "Whether the alarm point is active (1) or not (0).");
    const Json::Value& states = snapshot[alarm_states];
    for (const CatalogAlarm& alarm : SignalCatalog::instance().alarms())
        out << "tundrel_alarm_active{point=\"" << alarm.number << "\",name=\"" << label(alarm.name)
            << "\"} " << (states[alarm.name].asBool() ? 1 : 0) << "\n";
}

}  // namespace

std::string metric_number(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string render_metrics(const LiveData& data)
{
    std::ostringstream out;
    family(out, "tundrel_rounds_completed_total", "counter", "Polling rounds that read every block.");
    out << "tundrel_rounds_completed_total " << data.completed << "\n";
    family(out, "tundrel_rounds_failed_total", "counter",
           "Polling rounds that ended at a failed exchange, by block (1 to 10) and reason.");
    for (const auto& [where, count] : data.failed)
        out << "tundrel_rounds_failed_total{block=\"" << where.first << "\",reason=\"" << where.second
            << "\"} " << count << "\n";

    family(out, "tundrel_round_duration_seconds", "histogram",
           "Time from a round's first request to its end, completed or failed.");
    long long cumulative = 0;
    for (std::size_t i = 0; i < data.duration_buckets.size(); ++i) {
        cumulative += data.duration_buckets[i];
        out << "tundrel_round_duration_seconds_bucket{le=\"" << metric_number(round_duration_bounds[i])
            << "\"} " << cumulative << "\n";
    }
    out << "tundrel_round_duration_seconds_bucket{le=\"+Inf\"} " << data.rounds << "\n"
        << "tundrel_round_duration_seconds_sum " << metric_number(data.duration_sum_s) << "\n"
        << "tundrel_round_duration_seconds_count " << data.rounds << "\n";

    family(out, "tundrel_line_up", "gauge", "Whether the unit answers on its line (1) or not (0).");
    if (data.line_up)
        out << "tundrel_line_up " << (*data.line_up ? 1 : 0) << "\n";
    family(out, "tundrel_unit_up", "gauge",
           "Whether the unit answers its rounds (1) or is marked unreachable after failed rounds (0).");
    if (data.unit_up)
        out << "tundrel_unit_up " << (*data.unit_up ? 1 : 0) << "\n";

    family(out, "tundrel_last_round_timestamp_seconds", "gauge",
           "When the latest completed round ended, seconds since the epoch; 0 before the first.");
    out << "tundrel_last_round_timestamp_seconds "
        << (data.snapshot_time
                ? metric_number(std::chrono::duration<double>(data.snapshot_time->time_since_epoch()).count())
                : "0")
        << "\n";
    if (!data.snapshot)
        return out.str();
    alarm_gauges(out, *data.snapshot);
    signal_gauges(out, *data.snapshot);
    return out.str();
}
