#include "framework/member_walk.h"

namespace {

std::string_view name_of(const Json::Value::iterator& member)
{
    const char* end = nullptr;
    const char* name = member.memberName(&end);
    return std::string_view(name, static_cast<std::size_t>(end - name));
}

}  // namespace

MemberWalk::MemberWalk(Json::Value& object, KeptMembers* kept)
    : object_(object), at_(object.begin()), end_(object.end()), kept_(kept)
{
}

Json::Value* MemberWalk::walk_to(std::string_view key)
{
    last_key_ = key;
    for (; at_ != end_; ++at_) {
        const int order = name_of(at_).compare(key);
        if (order == 0)
            return &*at_;
        if (order > 0)
            break;
    }
    return nullptr;
}

Json::Value* MemberWalk::take_kept(std::string_view key)
{
    if (kept_ == nullptr || ask_ >= kept_->found_.size())
        return nullptr;
    const std::optional<Json::Value::iterator>& member = kept_->found_[ask_];
    if (!member || name_of(*member) != key)
        return nullptr;
    ++ask_;
    return &**member;
}

void MemberWalk::keep(bool at_walk)
{
    if (kept_ == nullptr)
        return;
    std::vector<std::optional<Json::Value::iterator>>& found = kept_->found_;
    if (ask_ == found.size())
        found.emplace_back();
    if (at_walk)
        found[ask_] = at_;
    else
        found[ask_].reset();
    ++ask_;
}

const Json::Value* MemberWalk::find(std::string_view key)
{
    if (Json::Value* member = take_kept(key))
        return member;
    if (key < last_key_) {
        keep(false);
        return object_.isObject() ? object_.find(key.data(), key.data() + key.size()) : nullptr;
    }
    Json::Value* member = walk_to(key);
    keep(member != nullptr);
    return member;
}

Json::Value& MemberWalk::demand(std::string_view key)
{
    if (Json::Value* member = take_kept(key))
        return *member;
    Json::Value* member = key >= last_key_ ? walk_to(key) : nullptr;
    keep(member != nullptr);
    return member ? *member : *object_.demand(key.data(), key.data() + key.size());
}
