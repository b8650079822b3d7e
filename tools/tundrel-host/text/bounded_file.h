#pragma once
// Reads files of the user's whose size nothing else bounds: a file far larger
// than any real one, or a device that never ends, is refused before it is
// taken into memory.

#include <cstddef>
#include <string>

// Settings and rule files of a real site are a few kilobytes.
constexpr std::size_t max_site_file_bytes = std::size_t{1} << 20;

// The whole file when it holds at most `limit` bytes. Throws
// std::runtime_error with `failure` and the reason when it cannot be read
// ("Permission denied") or holds more ("more than 1048576 bytes").
std::string read_bounded(const std::string& path, std::size_t limit, const std::string& failure);

// Whether the file holds more than `limit` bytes, found by reading at most
// one byte more; false when it cannot be read (its own reader tells why).
bool holds_more_than(const std::string& path, std::size_t limit);
