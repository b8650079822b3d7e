/*
 * Moves the whole process into a fresh directory and, when the object goes, back to the previous
 * one before deleting the tree. The working directory belongs to the process, so objects must end
 * in reverse order of creation and not overlap across threads. The free functions turn text into
 * JSON or lines for comparison.
 */
#pragma once
// A private temporary working directory for tests of rule files, which are
// looked up relative to the current directory ("./ini/...").

#include <gtest/gtest.h>
#include <json/reader.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class ScratchDir {
public:
    ScratchDir()
    {
        char previous[PATH_MAX];
        if (getcwd(previous, sizeof previous) == nullptr)
            throw std::runtime_error("getcwd failed");
        previous_ = previous;
        std::string pattern = (std::filesystem::temp_directory_path() / "tundrel-rules-XXXXXX").string();
        // mkdtemp() replaces the X's in place, so pattern holds the real name only afterwards.
        if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0)
            throw std::runtime_error("cannot enter a scratch directory");
        path_ = pattern;
    }
    ~ScratchDir()
    {
        // Deletion waits until the directory is left; the error_code keeps the destructor from
        // throwing.
        if (chdir(previous_.c_str()) == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Writes a file below the directory, creating its parent directories.
    void write(const std::string& relative, const std::string& text) const
    {
        // An absolute argument would replace path_ altogether.
        const std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    void remove(const std::string& relative) const { std::filesystem::remove(path_ / relative); }

private:
    std::string previous_;
    std::filesystem::path path_;
};

inline Json::Value parse_json(const std::string& text)
{
    Json::Value value;
    Json::Reader reader;
    // A parse failure marks the test failed but still returns.
    if (!reader.parse(text, value))
        ADD_FAILURE() << "bad test JSON: " << reader.getFormattedErrorMessages();
    return value;
}

// A final newline adds no empty line; empty text gives none.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
