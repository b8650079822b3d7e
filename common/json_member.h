#pragma once
// Header-only, so that the plug-in and the stand-in host runtime each compile
// it in and neither links the other for it.

#include <json/value.h>

#include <string>

namespace common {

// A member of an object; null when the value is no object or lacks it, so
// that a malformed settings object reads as one without the member. Hidden:
// the plug-in keeps its own copy rather than binding to the host's.
[[gnu::visibility("hidden")]] inline const Json::Value& member(const Json::Value& object,
                                                               const char* name)
{
    static const Json::Value absent;
    if (!object.isObject())
        return absent;
    const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
    return found ? *found : absent;
}

}  // namespace common
