#pragma once
// What a person reads while a unit is polled: a line per round with its key
// readings, and a line for each alarm that came or went since the last
// completed round.

#include "vocabulary/exchanges.h"

#include <json/value.h>

#include <set>
#include <string>
#include <vector>

class RoundReport {
public:
    // "round 3: complete in 41 ms: return air 24.5 °C 45.0 %RH, unit 开机,
    // 0 alarms active", then the alarm lines. Tests and scripts find the
    // line by the extended regular expression in round_complete.ere (group 1
    // the round, group 2 the milliseconds), which no other line matches:
    // change the wording there too.
    std::vector<std::string> completed(int round, const vocab::Exchanges& round_exchanges,
                                       const Json::Value& snapshot);
    // "round 3: failed at block 5 (holding registers 253-309) after 503 ms:
    // Connection timed out", or the stop of an unfinished round.
    static std::string unfinished(int round, const vocab::Exchanges& round_exchanges);

private:
    std::set<std::string> active_;  // as of the last completed round
};
