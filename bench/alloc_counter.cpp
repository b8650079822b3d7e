#include "alloc_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

// The C library's own entry points, under the names it exports them.
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* block, std::size_t size) noexcept;
}

namespace {
std::atomic<std::uint64_t> count{0};
}  // namespace

// These take the C library's place for the whole program, the libraries it
// loads included; free stays the library's.
extern "C" void* malloc(std::size_t size) noexcept
{
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t n, std::size_t size) noexcept
{
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* block, std::size_t size) noexcept
{
    count.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

namespace alloc_counter {
std::uint64_t allocations() { return count.load(); }
std::int64_t bytes_held() { return static_cast<std::int64_t>(mallinfo2().uordblks); }
}  // namespace alloc_counter
