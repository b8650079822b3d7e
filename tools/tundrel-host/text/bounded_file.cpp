/*
 * Both functions count the bytes that arrive instead of asking for a size, which a device or pipe
 * does not tell, and repeat a read that a signal interrupted.
 */
#include "text/bounded_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

std::string read_bounded(const std::string& path, std::size_t limit, const std::string& failure)
{
    const auto fail = [&](int error) { return std::runtime_error(failure + std::strerror(error)); };
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        throw fail(errno);
    // One byte more than allowed tells a file that is too large.
    std::string text(limit + 1, '\0');
    std::size_t length = 0;
    // A read may give less than was asked for, so the pieces are added up until the end of the
    // file or a full buffer.
    while (length < text.size()) {
        const ssize_t got = read(fd, &text[length], text.size() - length);
        if (got == 0)
            break;
        if (got == -1 && errno == EINTR)
            continue;
        if (got == -1) {
            // Saved first, because close may change errno.
            const int error = errno;
            close(fd);
            throw fail(error);
        }
        length += static_cast<std::size_t>(got);
    }
    close(fd);
    if (length > limit)
        throw std::runtime_error(failure + "more than " + std::to_string(limit) + " bytes");
    text.resize(length);
    return text;
}

bool holds_more_than(const std::string& path, std::size_t limit)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return false;
    char buffer[65536];
    std::size_t length = 0;
    while (length <= limit) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == -1 && errno == EINTR)
            continue;
        // An error midway ends the count like the end of the file: what was read so far decides.
        if (got <= 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    close(fd);
    return length > limit;
}
