#pragma once
// Counts heap allocations and the heap in use, for the whole program: every
// malloc, calloc and realloc (operator new and the JSON library's texts
// included) and what malloc holds for the blocks in use.

#include <cstdint>

namespace alloc_counter {
std::uint64_t allocations();
// Bytes malloc holds for the blocks not yet freed, its own headers included.
std::int64_t bytes_held();
}  // namespace alloc_counter
