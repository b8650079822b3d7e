/*
 * Turns the record of one round into a JSON object. The failure members and "stopped" are added
 * only when they apply, so a reader has to test for their presence.
 */
#include "hosting/round_outcome.h"

Json::Value round_outcome(int round, const vocab::Exchanges& round_exchanges)
{
    Json::Value outcome(Json::objectValue);
    outcome["round"] = round;
    outcome["complete"] = round_exchanges.complete();
    outcome["ms"] = static_cast<Json::Int64>(round_exchanges.duration.count());
    if (round_exchanges.failed) {
        outcome["failed_at"] = round_exchanges.failed_at;
        outcome["request"] = vocab::request_text(round_exchanges.failed->request);
        outcome["error"] = round_exchanges.failed->what();
    }
    if (round_exchanges.stopped)
        outcome["stopped"] = true;
    return outcome;
}
