#pragma once
// The live page a site engineer leaves open: the page itself, embedded in
// the program (no file and no network needed), and the document its script
// fetches from /api/snapshot.

#include "outlets/live_state.h"

#include <json/value.h>

#include <chrono>

// live_page.html, built in.
extern const char live_page_html[];

// {"line": "up", "round_age_s": 2.1, "last_round": {...}, "time": "2026-12-16 9:3:7",
//  "alarms": [{"name": ..., "since": epoch seconds}], "groups": [{"title": ...,
//  "signals": [{"name": ..., "value": 24.5, "unit": "°C"}]}],
//  "trend": {"names": [...], "units": [...], "t": [...], "series": [[...], ...]}}
// Active alarms oldest first; line "up", "down" or "unknown".
Json::Value page_document(const LiveData& data, std::chrono::system_clock::time_point now);
