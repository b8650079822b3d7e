#include "framework/member_walk.h"

MemberWalk::MemberWalk(Json::Value& object)
    : object_(object), at_(object.begin()), end_(object.end())
{
}

Json::Value* MemberWalk::walk_to(std::string_view key)
{
    last_key_ = key;
    for (; at_ != end_; ++at_) {
        const char* name_end = nullptr;
        const char* name = at_.memberName(&name_end);
        const int order =
            std::string_view(name, static_cast<std::size_t>(name_end - name)).compare(key);
        if (order == 0)
            return &*at_;
        if (order > 0)
            break;
    }
    return nullptr;
}

const Json::Value* MemberWalk::find(std::string_view key)
{
    if (key >= last_key_)
        return walk_to(key);
    return object_.isObject() ? object_.find(key.data(), key.data() + key.size()) : nullptr;
}

Json::Value& MemberWalk::demand(std::string_view key)
{
    Json::Value* member = key >= last_key_ ? walk_to(key) : nullptr;
    return member ? *member : *object_.demand(key.data(), key.data() + key.size());
}
