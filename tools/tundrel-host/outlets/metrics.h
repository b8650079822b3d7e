#pragma once
// The Prometheus text exposition of what the poll loops saw: per unit (every
// series labelled with its unit and line) each numeric signal as a gauge
// named after its ASCII id, each alarm point as 0 or 1, rounds by outcome,
// round durations, the line state and whether the unit is reachable; per
// line its exchanges, failures, busy ratio and rounds lost to
// over-subscription.

#include "outlets/site_state.h"

#include <string>
#include <vector>

std::string render_metrics(const std::vector<UnitView>& units, const std::vector<LineView>& lines);

// The shortest text that reads back as the same double ("23.100000381469727",
// "0.45", "NaN").
std::string metric_number(double value);
