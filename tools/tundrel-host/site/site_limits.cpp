/*
 * Tests length and first character before the rest, so an empty name is refused before name[0] is
 * read.
 */
#include "site/site_limits.h"

#include <algorithm>
#include <cctype>

bool is_unit_name(const std::string& name)
{
    constexpr std::size_t longest = 32;
    const auto allowed = [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '_'; };
    return !name.empty() && name.size() <= longest && std::isalnum(static_cast<unsigned char>(name[0])) != 0 &&
           std::all_of(name.begin(), name.end(), allowed);
}
