#pragma once
// The live page a site engineer leaves open: the page itself, embedded in
// the program (no file and no network needed), and the document its script
// fetches from /api/snapshot.

#include "outlets/live_state.h"
#include "outlets/site_state.h"

#include <json/value.h>

#include <chrono>
#include <string>

// live_page.html, built in.
extern const char live_page_html[];

// {"unit": "crac-1", "overview": true (a site of several units: the overview
//  is at /), "line": "up", "state": "ok"|"unreachable"|"line down"|"waiting",
//  "state_age_s": 25.0 (how long the unit has been in that state), "now": epoch
//  seconds, "round_age_s": 2.1, "last_round": {...}, "time": "2026-12-16 9:3:7",
//  "alarms": [{"name": ..., "since": epoch seconds}], "groups": [{"title": ...,
//  "signals": [{"name": ..., "value": 24.5, "decimals": 1, "unit": "°C"}]}],
//  "trend": {"names": [...], "units": [...], "decimals": [...], "t": [...],
//  "series": [[...], ...]}}
// Active alarms oldest first; line "up", "down" or "unknown". Numbers
// rounded as the MQTT state has them, "decimals" the places to show them
// with (absent: none); in the trend, a time whose values are all null is a
// break where the unit stopped answering.
Json::Value page_document(const std::string& unit, bool overview, const LiveData& data,
                          std::chrono::system_clock::time_point now);

// {"units": [{"name": "crac-1", "line": "tcp ...", "state": "ok"|"unreachable"|
//  "line down"|"waiting", "state_age_s": 25.0, "alarms": 2, "round_age_s": 3.1, "return_air": 24.5}]}
// "alarms", "round_age_s" and "return_air" once the unit has answered.
Json::Value site_document(const std::vector<UnitView>& units, std::chrono::system_clock::time_point now);

// The site overview for people: a table of the units, each linking to its
// own page (/unit/NAME), refreshed every few seconds.
std::string site_page(const Json::Value& site);
