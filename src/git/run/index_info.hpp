#pragma once
// The records git's "update-index -z --index-info" reads: mode, id, path. Mode "0"
// with the null id removes the path from the index.

#include <string>
#include <string_view>

namespace vorn::git::stage {

inline constexpr std::string_view kNullId = "0000000000000000000000000000000000000000";

// Appends the mode, one space, the id, one tab, the path's bytes and one NUL.
void push_index_info(std::string& buffer, std::string_view mode, std::string_view id, std::string_view path);

}  // namespace vorn::git::stage
