// The README's map of the tree (the tool's folders and "Where to change
// what") is how a newcomer finds the file to change: every path it names
// must be there, or the map sends them looking for a file that moved.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string source_root = TUNDREL_TEST_DATA "/../../";
// Short paths in the map (`outlets/metrics.cpp`) are inside the tool.
const std::string tool_folder = "tools/tundrel-host/";

// The sections whose tables make the map.
const char* const map_sections[] = {
    "### How it fits together",
    "## Where to change what",
};

bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Whether a span in backticks names a file or folder, rather than a symbol,
// an option, a topic (`…/round`) or a URL path (`/metrics`).
bool names_a_path(const std::string& span)
{
    if (span.empty() || span.find_first_of(" \":()*") != std::string::npos)
        return false;
    if (!(span[0] >= 'a' && span[0] <= 'z') && !(span[0] >= 'A' && span[0] <= 'Z'))
        return false;
    if (span.find('/') != std::string::npos)
        return true;
    for (const char* ext : {".cpp", ".h", ".sh", ".py", ".txt", ".md", ".html", ".yaml"}) {
        const std::string e = ext;
        if (span.size() > e.size() && span.compare(span.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    return false;
}

struct MapCheck {
    std::vector<std::string> sections_found;
    std::vector<std::set<std::string>> rows;  // the paths each table row names
    std::vector<std::string> missing;
};

// The paths in the map's table rows that are neither under root nor under
// root's tool folder. A placeholder (`commands/<command>.cpp`) is held to its
// folder.
MapCheck check_map(const std::string& readme, const std::string& root)
{
    MapCheck check;
    std::istringstream lines(readme);
    std::string line;
    bool in_map = false;
    while (std::getline(lines, line)) {
        if (line.compare(0, 1, "#") == 0) {
            in_map = false;
            for (const char* section : map_sections)
                if (line == section) {
                    in_map = true;
                    check.sections_found.push_back(line);
                }
            continue;
        }
        if (!in_map || line.compare(0, 1, "|") != 0)
            continue;
        check.rows.emplace_back();
        for (std::size_t open = line.find('`'); open != std::string::npos;) {
            const std::size_t close = line.find('`', open + 1);
            if (close == std::string::npos)
                break;
            const std::string span = line.substr(open + 1, close - open - 1);
            open = line.find('`', close + 1);
            if (!names_a_path(span))
                continue;
            check.rows.back().insert(span);
            std::string path = span;
            const std::size_t placeholder = path.find('<');
            if (placeholder != std::string::npos)
                path.erase(path.rfind('/', placeholder) + 1);
            if (!exists(root + path) && !exists(root + tool_folder + path))
                check.missing.push_back(span);
        }
    }
    return check;
}

std::vector<std::string> folders_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* listing = opendir(dir.c_str())) {
        while (const dirent64* entry = readdir64(listing))  // 32-bit safe
            if (entry->d_name[0] != '.' && exists(dir + "/" + entry->d_name + "/."))
                names.push_back(entry->d_name);
        closedir(listing);
    }
    return names;
}

MapCheck check_readme()
{
    std::ifstream file(source_root + "README.md");
    std::ostringstream readme;
    readme << file.rdbuf();
    EXPECT_TRUE(file) << source_root << "README.md";
    return check_map(readme.str(), source_root);
}

TEST(ReadmeMap, every_path_on_the_map_is_in_the_tree)
{
    const MapCheck check = check_readme();
    EXPECT_EQ(check.sections_found.size(), std::size(map_sections))
        << "the map's sections are renamed: " << ::testing::PrintToString(check.sections_found);
    for (const std::string& path : check.missing)
        ADD_FAILURE() << "README.md's map names `" << path << "`, which is not in the tree";
}

// A room of the tool the map leaves out is one a newcomer never finds, and
// so are its tests: each folder has a row naming it and its tests.
TEST(ReadmeMap, every_folder_of_the_tool_is_on_the_map_with_its_tests)
{
    const MapCheck check = check_readme();
    const std::vector<std::string> rooms = folders_in(source_root + tool_folder);
    ASSERT_FALSE(rooms.empty()) << source_root + tool_folder;
    for (const std::string& room : rooms) {
        const auto row = std::find_if(
            check.rows.begin(), check.rows.end(),
            [&](const std::set<std::string>& paths) { return paths.count(room + "/") > 0; });
        if (row == check.rows.end()) {
            ADD_FAILURE() << "`" << room << "/` has no row in README.md's folder table";
            continue;
        }
        EXPECT_TRUE(
            std::any_of(row->begin(), row->end(),
                        [](const std::string& path) { return path.compare(0, 6, "tests/") == 0; }))
            << "README.md's row of `" << room << "/` names none of its tests";
    }
}

// The check itself, on a map of a few rows: it must catch a path that is not
// there, in either table, and pass over what only looks like one.
TEST(ReadmeMap, a_path_that_is_not_there_is_named_and_other_spans_are_not_paths)
{
    const std::string readme = "## Elsewhere\n"
                               "| `gone/before_the_map.cpp` | outside the map's sections |\n"
                               "### How it fits together\n"
                               "| `outlets/` | `tests/tools/no_such_folder/` |\n"
                               "text with `no_such_file.cpp` outside a table\n"
                               "## Where to change what\n"
                               "| x | `README.md`, `outlets/metrics.cpp`, `commands/<command>.cpp` "
                               "| `tests/readme_map_test.cpp` |\n"
                               "| y | `Simulator::answer`, `--out`, `/metrics`, `…/round`, "
                               "`\"event\": \"round\"`, `simulator.*` | "
                               "`round_outcome()`, `FILE.1` |\n"
                               "| z | `outlets/metrics.cc`, `nowhere/<unit>.cpp` | |\n";
    const MapCheck check = check_map(readme, source_root);
    EXPECT_EQ(check.sections_found.size(), std::size(map_sections));
    EXPECT_EQ(check.missing,
              (std::vector<std::string>{"tests/tools/no_such_folder/", "outlets/metrics.cc",
                                        "nowhere/<unit>.cpp"}));
}

}  // namespace
