#pragma once
// Finds the members of a JSON object for keys asked in ascending byte order,
// as the rule tables ask them, by one walk along the object's members (which
// the JSON library keeps in the same order) instead of a search per key.
// A key passed in must stay valid until the next one is.

#include <json/value.h>

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

// The members a walk found, by the position of each ask, for the next walk
// over the same object: a rule table asks the same keys round after round,
// and a kept member that still bears the key asked spares the walk to it.
// Holds only while no member of the object is removed.
class KeptMembers {
public:
    // Room for a walk of asks asks, taken at once and no more.
    void reserve(std::size_t asks)
    {
        if (found_.capacity() < asks)
            found_.reserve(asks);
    }

private:
    friend class MemberWalk;
    struct Kept {
        Json::Value* member = nullptr;  // nullptr: nothing kept
        // The member's name, in the member itself.
        const char* name = nullptr;
        std::size_t size = 0;
    };
    std::vector<Kept> found_;
};

class MemberWalk {
public:
    explicit MemberWalk(Json::Value& object, KeptMembers* kept = nullptr);

    // The member named key; nullptr when the object has none.
    const Json::Value* find(std::string_view key)
    {
        if (Json::Value* member = take_kept(key))
            return member;
        return find_on(key);
    }
    // The member named key, added as a null member when missing, as the
    // object's operator[] does.
    Json::Value& demand(std::string_view key)
    {
        if (Json::Value* member = take_kept(key))
            return *member;
        return demand_on(key);
    }

private:
    // find and demand, past the kept members.
    const Json::Value* find_on(std::string_view key);
    Json::Value& demand_on(std::string_view key);
    // The member named key from the walk's position on, which it leaves at
    // the first member not below key; key is not below the previous one.
    Json::Value* walk_to(std::string_view key);
    // The member the previous walk found for this ask, when it bears key;
    // then the ask is done. Inline, as most asks end here: the name kept
    // with the member is compared without asking the member.
    Json::Value* take_kept(std::string_view key)
    {
        if (kept_ == nullptr || ask_ >= kept_->found_.size())
            return nullptr;
        const KeptMembers::Kept& kept = kept_->found_[ask_];
        if (kept.member == nullptr || kept.size != key.size() ||
            (kept.size != 0 && std::memcmp(kept.name, key.data(), kept.size) != 0))
            return nullptr;
        ++ask_;
        return kept.member;
    }
    // Records what this ask found: the member at the walk's position, or
    // nothing to keep.
    void keep(bool at_walk);

    Json::Value& object_;
    // Taken once: a null object has nothing to walk, and members added on
    // the way move neither iterator.
    Json::Value::iterator at_;
    const Json::Value::iterator end_;
    // The members before at_ lie below it, but for one that demand added
    // under it; a key below it, and any key demand misses, is searched for.
    std::string_view last_key_;
    KeptMembers* kept_;
    std::size_t ask_ = 0;
};
