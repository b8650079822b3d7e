#include "bus/line_backoff.h"

#include <algorithm>

namespace {

// Up to a tenth of the wait is taken off.
constexpr int jitter_parts = 10;

}  // namespace

LineBackoff::LineBackoff() : random_(std::random_device{}()) {}

std::chrono::milliseconds LineBackoff::next()
{
    const std::chrono::milliseconds wait = base_;
    base_ = std::min(base_ * 2, longest);
    std::uniform_int_distribution<long long> jitter(0, wait.count() / jitter_parts);
    return wait - std::chrono::milliseconds(jitter(random_));
}

void LineBackoff::reset() { base_ = first; }
