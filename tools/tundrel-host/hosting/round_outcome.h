#pragma once
// How a round went, as a JSON object: the one wire format that the NDJSON of
// --out ("event": "round"), MQTT's TOPIC/round and the live page share.

#include "vocabulary/exchanges.h"

#include <json/value.h>

// {"round": 2, "complete": false, "ms": 503, "failed_at": 5, "request":
//  "holding registers 253-309", "error": "Connection timed out"}; "stopped":
// true for a round a stop cut short.
Json::Value round_outcome(int round, const vocab::Exchanges& round_exchanges);
