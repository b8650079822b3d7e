/*
 * Resolves the asks that the kept members could not answer by moving one iterator forward along
 * the object, with a keyed search where an ask goes backwards or demand misses. Each outcome goes
 * into the slot for that ask, so a later walk can skip the iteration.
 */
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
    // With members a, c and e, asking c stops at c; asking d then passes c and stops at e, which
    // stays in place for the next key.
    for (; at_ != end_; ++at_) {
        const int order = name_of(at_).compare(key);
        if (order == 0)
            return &*at_;
        if (order > 0)
            break;
    }
    return nullptr;
}

void MemberWalk::keep(bool at_walk)
{
    if (kept_ == nullptr)
        return;
    std::vector<KeptMembers::Kept>& found = kept_->found_;
    // One new slot is enough: ask_ grows by one per ask and so never passes the end.
    if (ask_ == found.size())
        found.emplace_back();
    KeptMembers::Kept& kept = found[ask_];
    kept.member = nullptr;
    if (at_walk) {
        const std::string_view name = name_of(at_);
        if (name.data() != nullptr) {
            kept.member = &*at_;
            kept.name = name.data();
            kept.size = name.size();
        }
    }
    ++ask_;
}

const Json::Value* MemberWalk::find_on(std::string_view key)
{
    if (key < last_key_) {
        keep(false);
        return object_.isObject() ? object_.find(key.data(), key.data() + key.size()) : nullptr;
    }
    Json::Value* member = walk_to(key);
    keep(member != nullptr);
    return member;
}

Json::Value& MemberWalk::demand_on(std::string_view key)
{
    Json::Value* member = key >= last_key_ ? walk_to(key) : nullptr;
    // Recorded before demand adds a missing member, so that ask's slot stays empty and the next
    // walk looks it up again.
    keep(member != nullptr);
    return member ? *member : *object_.demand(key.data(), key.data() + key.size());
}
