/*
 * Appends texts to one file through a descriptor held for the object's life, with size_ tracking
 * the length reached by whole texts. write() has rotate() swap the descriptor before the first
 * byte goes out, so a text is not split between two files. After construction, failures come back
 * as a reason, and an empty string means success.
 */
#include "text/rotating_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

int open_append(const std::string& path)
{
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}

}  // namespace

RotatingFile::RotatingFile(std::string path, std::uint64_t max_bytes, unsigned files)
    : path_(std::move(path)), max_bytes_(max_bytes), files_(files)
{
    fd_ = open_append(path_);
    struct stat status {};
    if (fd_ == -1 || fstat(fd_, &status) != 0)
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
    // What an earlier run left counts towards the limit.
    size_ = static_cast<std::uint64_t>(status.st_size);
}

RotatingFile::~RotatingFile()
{
    if (fd_ != -1)
        close(fd_);
}

std::string RotatingFile::rotate()
{
    // Only regular files are rotated: a device or a pipe is written as it is.
    struct stat status {};
    if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    // From the oldest end, as rename replaces its target: with files_ 3, FILE.1 becomes FILE.2,
    // then FILE becomes FILE.1. ENOENT only means the chain is not full yet.
    for (unsigned i = files_ - 1; i > 0; --i) {
        const std::string older = path_ + "." + std::to_string(i);
        const std::string newer = i == 1 ? path_ : path_ + "." + std::to_string(i - 1);
        if (rename(newer.c_str(), older.c_str()) != 0 && errno != ENOENT)
            return std::string("cannot move aside: ") + std::strerror(errno);
    }
    const int fresh = files_ > 1 ? open_append(path_)
                                 : open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fresh == -1)
        return std::string("cannot start afresh: ") + std::strerror(errno);
    // Closed only once its successor is open, so a failed open leaves fd_ valid.
    close(fd_);
    fd_ = fresh;
    size_ = 0;
    return {};
}

std::string RotatingFile::write(std::string_view text)
{
    // With a limit of 100, 60 bytes take 40 more, but 41 rotate first. An empty file takes even a
    // longer text whole.
    if (size_ > 0 && size_ + text.size() > max_bytes_) {
        const std::string failed = rotate();
        if (!failed.empty())
            return failed;
    }
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
        if (written == -1 && errno == EINTR)
            continue;
        if (written <= 0) {
            const std::string reason = written == 0 ? "nothing written" : std::strerror(errno);
            // A line cut short would spoil the file's next line too.
            if (done > 0 && ftruncate(fd_, static_cast<off_t>(size_)) != 0)
                return reason + "; " + std::to_string(done) + " bytes of it stay, cut short";
            return reason;
        }
        done += static_cast<std::size_t>(written);
    }
    size_ += text.size();
    return {};
}
