/*
 * Checks a relative path with lstat one component at a time, from the root down, stopping at the
 * first that settles the answer: for "src/a.txt" it examines root/src, then root/src/a.txt.
 */
#include "git/resolve.hpp"

#include <cerrno>

namespace vorn::git::resolve {

WorktreePathState walk_worktree_path(const std::filesystem::path& root, std::string_view relative) {
  if (relative.empty()) return WorktreeMissing{};
  std::string path = root.native();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = relative.find('/', start);
    const bool last = end == std::string_view::npos;
    const std::string_view component = relative.substr(start, last ? std::string_view::npos : end - start);
    // Tested before lstat: a NUL would cut c_str() short and examine another name, and "a//b" or
    // "a/" yields an empty component.
    if (component.empty() || component == "." || component == ".." ||
        component.find('\0') != std::string_view::npos)
      return WorktreeUnsafe{};
    if (path.empty() || path.back() != '/') path += '/';
    path += component;
    struct stat metadata {};
    if (::lstat(path.c_str(), &metadata) != 0) {
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR) return WorktreeMissing{};
      if (error == EACCES) return WorktreeUnsafe{};
      return WorktreeFailure{std::error_code(error, std::generic_category())};
    }
    // Must come before the folder test below, which would report a link in mid-path as missing.
    if (S_ISLNK(metadata.st_mode)) return WorktreeUnsafe{};
    if (last) {
      if (S_ISDIR(metadata.st_mode)) return WorktreeUnsafe{};
      return WorktreeFound{std::filesystem::path(std::move(path)), metadata};
    }
    if (!S_ISDIR(metadata.st_mode)) return WorktreeMissing{};
    start = end + 1;
  }
}

}  // namespace vorn::git::resolve
