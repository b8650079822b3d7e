#pragma once
// A table that counts how often it was taken for writing, so that what
// keeps pointers into its entries finds out by one comparison whether they
// may have moved: an entry replaced by one of the same key, or one key
// replaced by another, leaves the table's size as it was.

#include <cstdint>

template <typename Table>
class EditCounted {
public:
    const Table& get() const { return table_; }
    // The table to change. A reference kept for writing later must be taken
    // anew: what reads the table in between counts on it staying.
    Table& edit()
    {
        ++edits_;
        return table_;
    }
    std::uint64_t edits() const { return edits_; }

private:
    Table table_;
    std::uint64_t edits_ = 0;
};
