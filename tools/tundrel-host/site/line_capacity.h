#pragma once
// What a serial line can carry: the least time a unit's round takes on the
// wire at the line's baud rate and framing, and whether the units' rounds
// fit in their intervals.

#include "site/site_plan.h"

#include "runtime/modbus_endpoint.h"

#include <chrono>
#include <string>
#include <vector>

// Every block's request and answer back to back, and before each request
// the frame spacing and the line's message wait; the unit's own time to
// answer comes on top.
std::chrono::microseconds round_wire_time(const hostrt::SerialLine& line);

// Empty when the units' rounds fit in their intervals on the line's wire,
// else what to tell: by how much they do not. Units polled back to back
// (interval 0) are asked for all the line has, and not weighed.
std::string over_subscription(const hostrt::SerialLine& line, const std::vector<UnitPlan>& units);
