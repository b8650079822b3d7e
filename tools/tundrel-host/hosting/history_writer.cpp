/*
 * Stores each image as a file named by the current UTC time and removes the oldest beyond the kept
 * count. store() writes a hidden temporary, syncs it, renames it to its final name, syncs the
 * directory and then prunes. The constructor rebuilds names_ from the directory; store() adds to
 * its back and prune() takes from its front. The names have a fixed width, so sorting them as text
 * sorts them by time.
 */
#include "hosting/history_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace {

// "20261216T084725.123Z.img": the pattern, each '9' a digit.
constexpr char image_pattern[] = "99999999T999999.999Z.img";
// Without the terminating zero: 8 + 1 + 6 + 1 + 3 + 5 = 24 characters.
constexpr std::size_t image_name_length = sizeof image_pattern - 1;
// A write in progress: hidden, and never taken for an image.
constexpr char temporary_prefix[] = ".partial-";

std::runtime_error failure(const std::string& what, const std::string& path)
{
    // Reads errno, so it must be called before any cleanup that could change it.
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd != -1)
            close(fd);
    }
};

void sync_directory(const std::string& dir)
{
    // Syncing a file does not make its directory entry durable; a rename survives a power cut only
    // once the directory itself is synced.
    const Descriptor directory{open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd == -1 || fsync(directory.fd) != 0)
        throw failure("cannot sync", dir);
}

std::string name_for(std::chrono::system_clock::time_point when)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[sizeof image_pattern + 8];
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
    // Padded to three digits: 7 ms gives ".007Z.img". Unpadded, the name would not match
    // image_pattern and would sort wrongly.
    std::snprintf(text + length, sizeof text - length, ".%03dZ.img", static_cast<int>(ms % 1000));
    return text;
}

void write_all(int fd, const std::string& bytes, const std::string& path)
{
    // write() may take only part: with 4 of 10 bytes taken, the next call starts at offset 4 with
    // 6 left. An interrupted call is repeated.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written == -1 && errno == EINTR)
            continue;
        if (written <= 0)
            throw failure("cannot write", path);
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

bool is_history_image(const std::string& name)
{
    if (name.size() != image_name_length)
        return false;
    // Only the shape is checked, not the date: a month of 99 passes.
    for (std::size_t i = 0; i < image_name_length; ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
        if (image_pattern[i] == '9' ? !digit : name[i] != image_pattern[i])
            return false;
    }
    return true;
}

HistoryWriter::HistoryWriter(std::string dir, std::size_t keep) : dir_(std::move(dir)), keep_(keep)
{
    if (mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST)
        throw failure("cannot make the history directory", dir_);
    DIR* listing = opendir(dir_.c_str());
    if (listing == nullptr)
        throw failure("cannot read the history directory", dir_);
    // The 64-bit form: on a 32-bit system the plain one fails on a file
    // system that hands out 64-bit directory offsets.
    while (const dirent64* entry = readdir64(listing)) {
        const std::string name = entry->d_name;
        if (is_history_image(name)) {
            if (keep_ > 0)
                names_.push_back(name);
        } else if (name.compare(0, sizeof temporary_prefix - 1, temporary_prefix) == 0)
            unlink((dir_ + "/" + name).c_str());
    }
    closedir(listing);
    // A read-only or full disk is told now, not at the first round.
    const std::string probe = dir_ + "/" + temporary_prefix + "probe";
    {
        const Descriptor file{open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        if (file.fd == -1)
            throw failure("cannot write in the history directory", dir_);
    }
    unlink(probe.c_str());
    // A directory listing has no set order, while prune() relies on the oldest being in front.
    std::sort(names_.begin(), names_.end());
    // A lowered count takes effect at once: with 5 images and keep 3, the two oldest go here.
    prune();
}

std::string HistoryWriter::store(const std::string& image)
{
    auto when = std::chrono::system_clock::now();
    std::string name = name_for(when);
    // Two rounds within a millisecond, or a clock set back: the next free name.
    while (access((dir_ + "/" + name).c_str(), F_OK) == 0)
        name = name_for(when += std::chrono::milliseconds(1));
    // In the same directory as the final name, since rename() cannot cross file systems.
    const std::string temporary = dir_ + "/" + temporary_prefix + name;
    const std::string path = dir_ + "/" + name;
    {
        const Descriptor file{open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        if (file.fd == -1)
            throw failure("cannot create", temporary);
        try {
            write_all(file.fd, image, temporary);
            // Before the rename, or a power cut could leave the final name on a file with missing
            // content.
            if (fsync(file.fd) != 0)
                throw failure("cannot sync", temporary);
        } catch (...) {
            unlink(temporary.c_str());
            throw;
        }
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        // Built before unlink(), which may overwrite the errno of the failed rename.
        const std::runtime_error error = failure("cannot rename to", path);
        unlink(temporary.c_str());
        throw error;
    }
    if (keep_ > 0)
        names_.push_back(name);
    sync_directory(dir_);
    // Last, so an old image goes only after the new one is synced under its final name.
    prune();
    return path;
}

void HistoryWriter::prune()
{
    // A failed unlink is ignored and the name dropped all the same, so the loop always ends.
    while (keep_ > 0 && names_.size() > keep_) {
        unlink((dir_ + "/" + names_.front()).c_str());
        names_.pop_front();
    }
}
