#pragma once
// Keeps the register image of each completed round as one file in a
// directory, named by the time the round was stored (UTC, milliseconds):
// 20261216T084725.123Z.img. A file appears whole or not at all, also across
// a power cut; the oldest go first when more than the kept count are there.

#include <cstddef>
#include <deque>
#include <string>

class HistoryWriter {
public:
    // Creates the directory when missing, removes temporaries a cut-off write
    // left, lists the images already there and checks that a file can be
    // made in it. keep 0: every image is kept. Throws std::runtime_error when
    // the directory is unusable.
    HistoryWriter(std::string dir, std::size_t keep);

    // Stores the image; returns its path. Throws std::runtime_error naming
    // what failed (the image then is not stored, nothing else changes).
    std::string store(const std::string& image);

private:
    void prune();

    std::string dir_;
    std::size_t keep_;
    // In the order stored, oldest first; only with a count to keep, so that
    // keeping all does not grow in memory too.
    std::deque<std::string> names_;
};

// Whether a file name is one of the images HistoryWriter writes.
bool is_history_image(const std::string& name);
