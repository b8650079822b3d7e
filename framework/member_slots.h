#pragma once
// The members a render writes, in the order it writes them: looked up by name
// in the first render that completes, taken from kept pointers after it.

#include <json/value.h>

#include <cstddef>
#include <vector>

class MemberSlots {
public:
    // Starts a render. One that follows an unfinished render looks every
    // member up again.
    void start()
    {
        next_ = 0;
        if (!complete_)
            slots_.clear();
    }

    // The member key of object, added when missing. Every render must ask
    // for the same members in the same order.
    Json::Value& member(Json::Value& object, const char* key)
    {
        // jsoncpp keeps an object's members in a std::map, so a member's
        // address holds until that member is erased. Nothing erases snapshot
        // members: renders only overwrite values and rule lookups only add.
        if (complete_)
            return *slots_[next_++];
        Json::Value& found = object[key];
        slots_.push_back(&found);
        return found;
    }

    // Ends a render that asked for every member.
    void finish()
    {
        if (complete_)
            return;
        slots_.shrink_to_fit();
        complete_ = true;
    }

private:
    std::vector<Json::Value*> slots_;
    std::size_t next_ = 0;
    bool complete_ = false;
};
