// The output rank of an element's group name: a fixed list of group names
// (compared exactly), every other text ranking 99.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrano {

inline constexpr uint32_t UNLISTED_GROUP_RANK = 99;

uint32_t group_order(std::string_view group_name);

}  // namespace kestrano
