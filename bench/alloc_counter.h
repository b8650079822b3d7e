#pragma once
// Counts heap allocations and the bytes held, for the whole program.

#include <cstddef>
#include <cstdint>

namespace alloc_counter {
std::uint64_t allocations();
// Bytes currently allocated and not yet freed.
std::int64_t bytes_held();
}  // namespace alloc_counter
