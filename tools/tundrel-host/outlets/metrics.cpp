/*
 * Builds the /metrics text as a walk over tables of families. A row of unit_families or
 * line_families holds a name, type and help, with a function that turns one unit's or line's
 * figures into values. The format wants the lines of one family together, so the family is the
 * outer loop and the unit or line the inner one. Signal gauges take their names from the catalogue
 * instead. Apart from the catalogue and the counts of lost writes, the text depends on the views
 * passed in.
 */
#include "outlets/metrics.h"

#include "driver/snapshot_members.h"
#include "hosting/lost_output.h"
#include "outlets/signal_catalog.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace {

using snapshot_member::alarm_states;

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

// Called once for a family, ahead of its samples: the format allows one TYPE line for a name.
void family(std::ostream& out, const std::string& name, const char* type, const std::string& help)
{
    out << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
}

// {unit="crac-1",line="tcp 127.0.0.1:502"} with more labels after, if any.
std::string unit_labels(const vocab::UnitRef& unit, const std::string& more = {})
{
    // The extra labels go in as they are, so the caller escapes their values; the unit's name and
    // line are escaped here.
    return "{unit=\"" + label(unit.name) + "\",line=\"" + label(unit.line) + "\"" +
           (more.empty() ? "" : "," + more) + "}";
}

void signal_gauges(std::ostream& out, const std::vector<UnitView>& units)
{
    for (const CatalogSignal& signal : SignalCatalog::instance().signals()) {
        const QuantityForm& form = form_of(signal.quantity);
        const std::string name = "tundrel_" + signal.id + form.metric_suffix;
        bool named = false;
        for (const UnitView& unit : units) {
            // A unit without a completed round has no value to give, and a signal that is not
            // numeric has no gauge.
            if (!unit.data.snapshot || !signal.numeric)
                continue;
            const Json::Value& value = (*unit.data.snapshot)[signal.name];
            if (!value.isNumeric())
                continue;
            // The header waits for the first value found, so a signal that no unit has leaves no
            // trace. The other families write their header even when no sample follows.
            if (!named)
                family(out, name, "gauge", label(signal.name));
            named = true;
            // Scaling shifts the decimals, so both counts are added: with a scale of 0.01 and two
            // more decimals, a reading of 45.3 with one decimal is rounded to three and gives
            // 0.453.
            out << name << unit_labels(unit.unit, "name=\"" + label(signal.name) + "\"") << " "
                << metric_number(
                       rounded(value.asDouble() * form.metric_scale, signal.decimals + form.metric_decimals))
                << "\n";
        }
    }
}

// One line of a family: what follows the family's name ("_bucket"), the
// labels after the unit's, and the value's text.
struct Sample {
    std::string suffix;
    std::string labels;
    std::string value;
};
using Samples = std::vector<Sample>;

Samples one(const std::string& value)
{
    return {{"", "", value}};
}

// samples may return no element, one or several for a unit. It is a plain function pointer, so a
// lambda in the table cannot capture anything.
struct UnitFamily {
    const char* name;
    const char* type;
    const char* help;
    Samples (*samples)(const UnitView& unit);
};

Samples failed_rounds(const UnitView& unit)
{
    Samples samples;
    // The key is the pair of block and reason, so a combination has no series until its first
    // failure.
    for (const auto& [where, count] : unit.counters.failed)
        samples.push_back({"", "block=\"" + std::to_string(where.first) + "\",reason=\"" + where.second + "\"",
                           std::to_string(count)});
    return samples;
}

// The counters hold each bucket's own rounds, while a Prometheus bucket counts everything up to
// its bound. Buckets of 3, 5 and 2 are written as 3, 8 and 10.
Samples round_durations(const UnitView& unit)
{
    const RoundCounters& counters = unit.counters;
    Samples samples;
    long long cumulative = 0;
    for (std::size_t i = 0; i < counters.duration_buckets.size(); ++i) {
        cumulative += counters.duration_buckets[i];
        samples.push_back(
            {"_bucket", "le=\"" + metric_number(round_duration_bounds[i]) + "\"", std::to_string(cumulative)});
    }
    // Rounds longer than the last bound are in no bucket, so this line takes the total: with 11
    // rounds and 10 in the buckets, one was longer. It has to equal _count.
    samples.push_back({"_bucket", "le=\"+Inf\"", std::to_string(counters.rounds)});
    samples.push_back({"_sum", "", metric_number(counters.duration_sum_s)});
    samples.push_back({"_count", "", std::to_string(counters.rounds)});
    return samples;
}

Samples alarm_points(const UnitView& unit)
{
    Samples samples;
    // Without a snapshot the alarm points are left out, since a 0 would claim that they are
    // inactive.
    if (!unit.data.snapshot)
        return samples;
    const Json::Value& states = (*unit.data.snapshot)[alarm_states];
    // The catalogue decides which points appear. One that the snapshot lacks reads as JSON null,
    // which asBool() turns into false, and so gives 0.
    for (const CatalogAlarm& alarm : SignalCatalog::instance().alarms())
        samples.push_back({"", "point=\"" + std::to_string(alarm.number) + "\",name=\"" + label(alarm.name) + "\"",
                           states[alarm.name].asBool() ? "1" : "0"});
    return samples;
}

// In the order /metrics gives them, before the lines' families.
const UnitFamily unit_families[] = {
    {"tundrel_rounds_completed_total", "counter", "Polling rounds that read every block.",
     [](const UnitView& u) { return one(std::to_string(u.counters.completed)); }},
    {"tundrel_rounds_failed_total", "counter",
     "Polling rounds that ended at a failed exchange, by block (1 to 10) and reason.", failed_rounds},
    {"tundrel_round_duration_seconds", "histogram", "Time from a round's first request to its end, completed or failed.",
     round_durations},
    {"tundrel_line_up", "gauge", "Whether the unit's line is open (1) or not (0).",
     [](const UnitView& u) { return u.data.line_up ? one(*u.data.line_up ? "1" : "0") : Samples{}; }},
    {"tundrel_unit_up", "gauge",
     "Whether the unit answers its rounds (1), or has not answered one yet or is marked unreachable (0).",
     [](const UnitView& u) { return one(u.data.reachable && u.counters.completed > 0 ? "1" : "0"); }},
    {"tundrel_last_round_timestamp_seconds", "gauge",
     "When the latest completed round ended, seconds since the epoch; 0 before the first.",
     [](const UnitView& u) {
         // The clock's own tick is converted to seconds as a double, which keeps the fraction of a
         // second.
         return one(u.data.snapshot_time ? metric_number(std::chrono::duration<double>(
                                                             u.data.snapshot_time->time_since_epoch())
                                                             .count())
                                         : "0");
     }},
};

// After the lines' families and the lost writes, before the signals.
const UnitFamily alarm_family = {"tundrel_alarm_active", "gauge", "Whether the alarm point is active (1) or not (0).",
                                 alarm_points};

void unit_family(std::ostream& out, const UnitFamily& row, const std::vector<UnitView>& units)
{
    family(out, row.name, row.type, row.help);
    for (const UnitView& unit : units)
        for (const Sample& sample : row.samples(unit))
            out << row.name << sample.suffix << unit_labels(unit.unit, sample.labels) << " " << sample.value << "\n";
}

// Suits figures with one number for a line. Counts pass through double, which holds whole numbers
// exactly up to 2^53.
struct LineFamily {
    const char* name;
    const char* type;
    const char* help;
    double (*value)(const vocab::LineFigures& figures);
};

const LineFamily line_families[] = {
    {"tundrel_line_exchanges_total", "counter", "Exchanges made on the line, failed ones included.",
     [](const vocab::LineFigures& f) { return static_cast<double>(f.exchanges); }},
    {"tundrel_line_failed_exchanges_total", "counter", "Exchanges on the line that failed.",
     [](const vocab::LineFigures& f) { return static_cast<double>(f.failed_exchanges); }},
    {"tundrel_line_busy_ratio", "gauge", "Share of the time since the start the line spent in exchanges.",
     [](const vocab::LineFigures& f) { return f.elapsed_s > 0 ? f.busy_s / f.elapsed_s : 0.0; }},
    {"tundrel_line_missed_rounds_total", "counter",
     "Rounds that could not start within their interval because the line was busy (over-subscribed).",
     [](const vocab::LineFigures& f) { return static_cast<double>(f.missed_rounds); }},
};

void line_gauges(std::ostream& out, const std::vector<LineView>& lines)
{
    for (const LineFamily& row : line_families) {
        family(out, row.name, row.type, row.help);
        for (const LineView& line : lines)
            out << row.name << "{line=\"" << label(line.line) << "\"} " << metric_number(row.value(line.figures))
                << "\n";
    }
    // Slow rounds are kept by unit within a line, so they need a second label and cannot be a row
    // of line_families. The count is written as an integer.
    family(out, "tundrel_unit_slow_rounds_total", "counter",
           "Rounds whose own exchanges took longer than the unit's interval (the unit is slow, not the line busy).");
    for (const LineView& line : lines)
        for (const auto& [unit, count] : line.figures.slow_rounds)
            out << "tundrel_unit_slow_rounds_total{line=\"" << label(line.line) << "\",unit=\"" << label(unit)
                << "\"} " << count << "\n";
}

}  // namespace

std::string metric_number(double value)
{
    // to_chars would write "nan" and "inf"; the spellings here are those the Prometheus format
    // uses.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // The longest shortest form of a double has 24 characters, so 32 are enough and the result's
    // error code is not looked at. to_chars writes no terminating zero, hence the end pointer, and
    // ignores the locale, so the decimal sign stays a point. A million comes out as "1e+06".
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string render_metrics(const std::vector<UnitView>& units, const std::vector<LineView>& lines)
{
    std::ostringstream out;
    for (const UnitFamily& row : unit_families)
        unit_family(out, row, units);
    line_gauges(out, lines);
    family(out, "tundrel_writes_lost_total", "counter",
           "Writes of the tool's own files that failed (full or read-only disk), by file.");
    for (const OutputName& output : output_names)
        out << "tundrel_writes_lost_total{file=\"" << output.name << "\"} " << lost(output.output) << "\n";
    unit_family(out, alarm_family, units);
    signal_gauges(out, units);
    return out.str();
}
