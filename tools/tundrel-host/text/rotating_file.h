#pragma once
// A file the tool appends to for months: never truncated on opening, and
// moved aside when it would grow past its size (FILE -> FILE.1 -> FILE.2 ...,
// the oldest dropped), so that at most `files` of them take the disk.

#include <cstdint>
#include <string>
#include <string_view>

class RotatingFile {
public:
    // Opens FILE for appending, creating it when missing. files 1: the file
    // is started afresh instead of kept aside. Throws std::runtime_error
    // "cannot write FILE: REASON" when it cannot be opened.
    RotatingFile(std::string path, std::uint64_t max_bytes, unsigned files);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Writes the text whole, rotating first when it would pass the size.
    // On failure nothing of it stays in the file (where the file can be cut
    // back), and the reason is returned: "No space left on device"; empty
    // when it was written.
    std::string write(std::string_view text);

    const std::string& path() const { return path_; }

private:
    std::string rotate();

    std::string path_;
    std::uint64_t max_bytes_;
    unsigned files_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};
