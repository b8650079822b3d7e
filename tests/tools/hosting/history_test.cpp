// The history poll keeps of its rounds: the images it writes replay as the
// snapshots it published, the newest are kept, and a poll killed mid-write
// leaves only whole images.
#include "background_tool.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Polls with a history directory, then inspects the files left there and replays them, comparing
// the replayed snapshots with those the poll recorded. The helpers list a directory and measure a
// file, and the tests rely on the list being sorted: image names are fixed-width UTC times, so
// text order is time order and replay gets the oldest first. A whole image is 2154 bytes, and one
// still being written bears a .partial- prefix.
std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, which the callers' checks on the
    // count then catch.
    if (DIR* listing = opendir(dir.c_str())) {
        // Drops "." and ".." but keeps other hidden names: the second character is the end of the
        // string in ".", a dot in "..", and 'p' in ".partial-", which sorts above the dot. The
        // tests need to see such leftovers.
        while (const dirent64* entry = readdir64(listing))  // 32-bit safe
            if (entry->d_name[0] != '.' || entry->d_name[1] > '.')
                names.push_back(entry->d_name);
        closedir(listing);
    }
    // The system lists entries in no set order.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives -1 for a file that cannot be opened, so one call checks both presence and size.
long long size_of(const std::string& path)
{
    // Opening at the end makes the read position the file's size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? static_cast<long long>(file.tellg()) : -1;
}

class History : public ToolTest {};

TEST_F(History, history_replayed_gives_the_snapshots_of_the_poll)
{
    // A second apart: the plug-in renders at most once a second.
    const ToolRun run = tool({"poll", "--rounds", "3", "--interval", "1", "--history",
                              path("history"), "--out", path("polled.ndjson")});
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> images = files_in(path("history"));
    // One image for each completed round.
    ASSERT_EQ(images.size(), 3u);
    std::vector<std::string> args = {"replay", "--out", path("replayed.ndjson")};
    for (const std::string& name : images) {
        EXPECT_EQ(size_of(path("history/" + name)), 2154) << name;
        args.push_back(path("history/" + name));
    }
    const ToolRun replay = tool(args);
    ASSERT_EQ(replay.status, 0) << replay.output;

    std::vector<Json::Value> polled;
    std::vector<Json::Value> replayed;
    for (const Json::Value& event : read_ndjson(path("polled.ndjson")))
        if (event["event"] == "snapshot")
            polled.push_back(event["snapshot"]);
    for (const Json::Value& event : read_ndjson(path("replayed.ndjson")))
        if (event["event"] == "snapshot")
            replayed.push_back(event["snapshot"]);
    // Without this count, two empty lists would compare as equal and the test would pass on
    // nothing.
    ASSERT_EQ(polled.size(), 3u);
    EXPECT_EQ(replayed, polled);
}

TEST_F(History, one_units_history_replayed_gives_its_part_of_the_sites_recording)
{
    // Two units share one line, so their rounds mix in a single recording while each unit's images
    // go to a directory under its own name.
    const std::string site = write_file("site.yaml", "lines:\n  - units:\n      - {name: a, slave: 1, data-id: 1}\n"
                                                     "      - {name: b, slave: 2, data-id: 2}\n");
    const ToolRun run = tool({"poll", "--config", site, "--rounds", "2", "--interval", "1", "--history",
                              path("history"), "--out", path("polled.ndjson")});
    ASSERT_EQ(run.status, 0) << run.output;
    // Whole events are compared below, not just their snapshots, so replay is given the name and
    // data id that b has in the site file.
    std::vector<std::string> args = {"replay", "--unit", "b", "--data-id", "2", "--out", path("replayed.ndjson")};
    for (const std::string& name : files_in(path("history/b")))
        args.push_back(path("history/b/" + name));
    // Seven fixed arguments and b's two images, one for each round.
    ASSERT_EQ(args.size(), 9u);
    const ToolRun replay = tool(args);
    ASSERT_EQ(replay.status, 0) << replay.output;

    std::vector<Json::Value> polled;
    for (const Json::Value& event : read_ndjson(path("polled.ndjson")))
        if (event["event"] == "snapshot" && event["unit"] == "b")
            polled.push_back(event);
    std::vector<Json::Value> replayed;
    for (const Json::Value& event : read_ndjson(path("replayed.ndjson"))) {
        // Checked on every event, not only snapshots: nothing replayed may bear another unit's
        // name.
        EXPECT_EQ(event["unit"], "b") << event.toStyledString();
        if (event["event"] == "snapshot")
            replayed.push_back(event);
    }
    ASSERT_EQ(polled.size(), 2u);
    EXPECT_EQ(replayed, polled);
}

TEST_F(History, history_keeps_the_newest_images_and_only_its_own_files)
{
    // The directory is filled beforehand with three kinds of file: a stranger's, which must stay,
    // a cut-off write, which must be cleared, and an old image, which counts towards the limit.
    mkdir(path("history").c_str(), 0755);
    write_file("history/notes.txt", "kept");
    write_file("history/.partial-20200101T000000.000Z.img", "cut off");
    write_file("history/20200101T000000.000Z.img", std::string(2154, '\0'));
    // Four new images and the old one make five; keeping two must remove the three oldest, the one
    // from 2020 among them.
    const ToolRun run = tool({"poll", "--rounds", "4", "--interval", "0", "--history",
                              path("history"), "--history-keep", "2"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> names = files_in(path("history"));
    // Two images and the notes. Digits sort before letters, so the images come first, and a first
    // name later than the 2020 one shows that it is gone.
    ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
    EXPECT_GT(names[0], "20200101T000000.000Z.img");
    EXPECT_GT(names[1], names[0]);
    EXPECT_EQ(names[2], "notes.txt");
    // The -1 means the file no longer exists.
    EXPECT_EQ(size_of(path("history/.partial-20200101T000000.000Z.img")), -1);

    // The last row relies on notes.txt having survived: it is a plain file, so no directory can be
    // made beneath it.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } wrong[] = {
        {{"--history-keep", "3"}, "--history-keep needs --history"},
        {{"--history", path("h"), "--history-keep", "-1"}, "--history-keep must be 0 (all) or more"},
        {{"--history", path("history/notes.txt/x")}, "cannot make the history directory "},
    };
    for (const auto& c : wrong) {
        std::vector<std::string> args = {"poll", "--rounds", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun refused = tool(args);
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.output.find(c.message), std::string::npos) << refused.output;
    }
}

TEST_F(History, poll_killed_while_writing_history_leaves_only_whole_images)
{
    int cut_off = 0;  // kills that fell into a write
    // All eight polls use the same directory, so each starts among the images, and perhaps the
    // cut-off write, of the one before.
    for (int kill_round = 0; kill_round < 8; ++kill_round) {
        BackgroundTool poll({"poll", "--interval", "0", "--history", path("history"),
                             "--history-keep", "20"},
                            path("poll.log"));
        // Waits for 20, 27 and so on up to 69 rounds, which varies the moment of the kill and lets
        // the history fill to its limit of 20 first.
        poll.wait_for_round(20 + kill_round * 7);
        // SIGKILL cannot be caught, so the poll has no chance to tidy up; whatever lies in the
        // directory is what its order of writing guarantees.
        EXPECT_EQ(poll.stop(SIGKILL), -1);
        const std::vector<std::string> names = files_in(path("history"));
        EXPECT_GE(names.size(), 19u);  // all but the round cut off
        for (const std::string& name : names) {
            // A cut-off write may be of any length but must still bear its temporary name; a file
            // under a final name must be whole.
            if (name.compare(0, 9, ".partial-") == 0)
                ++cut_off;
            else
                EXPECT_EQ(size_of(path("history/" + name)), 2154) << name;
        }
    }
    // Reported rather than checked, since timing alone decides whether a kill falls into a write.
    std::cout << "kills during a write: " << cut_off << " of 8\n";
    // The next start clears what a cut-off write left.
    ASSERT_EQ(tool({"poll", "--rounds", "1", "--history", path("history")}).status, 0);
    for (const std::string& name : files_in(path("history")))
        EXPECT_NE(name.compare(0, 9, ".partial-"), 0) << name;
}

}  // namespace
