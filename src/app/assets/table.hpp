#pragma once
// The generated table behind find() and all(); written at build time from the user
// interface's build folder.

#include <cstddef>
#include <string_view>

#include "app/assets/assets.hpp"

namespace vorn::assets::table {

extern const Asset entries[];  // sorted by path
extern const std::size_t entry_count;

}  // namespace vorn::assets::table
