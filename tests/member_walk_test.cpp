#include "framework/member_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An object whose members hold their own names, so that a wrong member shows.
Json::Value object_of(std::initializer_list<const char*> names)
{
    Json::Value object(Json::objectValue);
    for (const char* name : names)
        object[name] = name;
    return object;
}

const Json::Value members = object_of({"a", "b", "d", "z", "中"});

// Keys in ascending order with misses, keys below the one before, repeats,
// and bytes above 0x7f, which sort after ASCII.
const std::vector<std::vector<std::string>> key_orders = {
    {"", "a", "c", "d", "e", "z", "中", "中中"},
    {"d", "a", "b", "b", "中", "a", "z"},
    {"zz", "a", "中"},
};

TEST(MemberWalk, find_gives_what_a_search_gives_and_adds_nothing)
{
    for (const std::vector<std::string>& keys : key_orders) {
        Json::Value walked = members;
        MemberWalk walk(walked);
        for (const std::string& key : keys) {
            SCOPED_TRACE(key);
            EXPECT_EQ(walk.find(key), walked.find(key.data(), key.data() + key.size()));
        }
        EXPECT_EQ(walked, members);
    }
    Json::Value null;
    MemberWalk walk(null);
    EXPECT_EQ(walk.find("a"), nullptr);
    EXPECT_TRUE(null.isNull());
}

TEST(MemberWalk, demand_gives_and_adds_what_operator_index_does)
{
    for (const Json::Value& start : {members, Json::Value()}) {
        for (const std::vector<std::string>& keys : key_orders) {
            Json::Value walked = start;
            Json::Value indexed = start;
            MemberWalk walk(walked);
            for (const std::string& key : keys) {
                SCOPED_TRACE(key);
                Json::Value& member = walk.demand(key);
                EXPECT_EQ(member, indexed[key]);
                EXPECT_EQ(&member, &walked[key]);
            }
            EXPECT_EQ(walked, indexed);
        }
    }
}

// Round after round over one object, with the key orders coming and going:
// a kept member is taken only while it bears the key asked at its place.
TEST(MemberWalk, kept_members_give_what_a_search_gives_when_the_keys_change)
{
    Json::Value walked = members;
    Json::Value indexed = members;
    KeptMembers kept;
    for (int round = 0; round < 3; ++round)
        for (const std::vector<std::string>& keys : key_orders)
            for (bool demanding : {false, true}) {
                MemberWalk walk(walked, &kept);
                for (const std::string& key : keys) {
                    SCOPED_TRACE(key);
                    if (demanding) {
                        EXPECT_EQ(&walk.demand(key), &walked[key]);
                        indexed[key];
                    } else {
                        EXPECT_EQ(walk.find(key), walked.find(key.data(), key.data() + key.size()));
                    }
                }
                EXPECT_EQ(walked, indexed);
            }
}

}  // namespace
