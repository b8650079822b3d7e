#pragma once
// The Prometheus text exposition of what the poll loop saw: each numeric
// signal as a gauge named after its ASCII id, each alarm point as 0 or 1,
// rounds by outcome, round durations and the line state.

#include "outlets/live_state.h"

#include <string>

std::string render_metrics(const LiveData& data);

// The shortest text that reads back as the same double ("23.100000381469727",
// "0.45", "NaN").
std::string metric_number(double value);
