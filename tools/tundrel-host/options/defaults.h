#pragma once
// Defaults of poll's files that an unattended site lives with: what the help
// text says and the README states (a test holds both to these).

#include <cstdint>

// Register images kept in the history without --history-keep: a day at the
// default interval of 5 s (about 37 MB).
constexpr long long default_history_keep = 17280;

// --out is appended to and moved aside at this size; this many files of it
// are kept (FILE, FILE.1, ...).
constexpr std::uint64_t out_file_bytes = std::uint64_t{64} << 20;
constexpr unsigned out_files = 4;

// The plug-in's log lines in a file (--plugin-log FILE): the same, smaller.
constexpr std::uint64_t plugin_log_file_bytes = std::uint64_t{16} << 20;
constexpr unsigned plugin_log_files = 4;
