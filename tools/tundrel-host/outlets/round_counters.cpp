/*
 * Sorts each finished round into a duration bucket and into completed or failed, with failures
 * keyed by block and by the word failure_reason() finds for the error number.
 */
#include "outlets/round_counters.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>

const double round_duration_bounds[8] = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

namespace {

struct ErrorReason {
    int error;
    const char* reason;
};

constexpr ErrorReason error_reasons[] = {
    {ETIMEDOUT, "timeout"},
    {EMBBADCRC, "bad_crc"},
    {EMBBADDATA, "bad_answer"},
    {EMBBADEXC, "bad_answer"},
    {EMBUNKEXC, "bad_answer"},
    {EMBMDATA, "bad_answer"},
    {EMBBADSLAVE, "bad_answer"},
    {ECONNREFUSED, "connection"},
    {ECONNRESET, "connection"},
    {EPIPE, "connection"},
    {ENOTCONN, "connection"},
    {EBADF, "connection"},
    {EIO, "connection"},
};

}  // namespace

const char* failure_reason(int error)
{
    // libmodbus numbers the Modbus exceptions without gaps, so one range covers them.
    if (error >= EMBXILFUN && error <= EMBXGTAR)
        return "exception";
    const auto found = std::find_if(std::begin(error_reasons), std::end(error_reasons),
                                    [&](const ErrorReason& row) { return row.error == error; });
    return found == std::end(error_reasons) ? "other" : found->reason;
}

void RoundCounters::count(const vocab::Exchanges& done)
{
    const double seconds = std::chrono::duration<double>(done.duration).count();
    // Finds the first bound not below the time: exactly 0.1 s goes to bucket 1, 0.3 s to bucket 3.
    // 12 s gives 8, past the last bucket, and shows only in rounds and the sum.
    const std::size_t bucket = static_cast<std::size_t>(
        std::lower_bound(std::begin(round_duration_bounds), std::end(round_duration_bounds), seconds) -
        std::begin(round_duration_bounds));
    ++rounds;
    duration_sum_s += seconds;
    if (bucket < duration_buckets.size())
        ++duration_buckets[bucket];
    if (done.failed)
        ++failed[{done.failed_at, failure_reason(done.failed->error)}];
    else
        ++completed;
}
