#pragma once
// Handing a file of the work tree to the desktop: its default program, or the file
// manager with the entry selected. Neither changes anything on disk.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace vorn::file_menu {

// The canonical repository folder joined with `file` (not made canonical itself), or
// the folder alone for "."; the entry must exist (a link is not followed for that)
// and, links followed, lie inside the repository: else notARepoFile. A dangling link
// is io.
Result<std::filesystem::path> resolve_repo_file(const std::string& path, const std::string& file);

// open_file_default: a regular file (links followed) only; a failed opener is io
// "the default program didn't open".
Status open_file_default(const std::string& path, const std::string& file);

// reveal_file: any entry, the repository itself through "."; a failed opener is io
// "the file manager didn't open".
Status reveal_file(const std::string& path, const std::string& file);

}  // namespace vorn::file_menu
