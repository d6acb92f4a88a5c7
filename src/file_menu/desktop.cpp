/*
 * Resolves a repository-relative name to an existing entry inside the work tree, then hands it to
 * the platform's opener. Opening and revealing share the resolution, and opening adds a stricter
 * test of the file type.
 */
#include "file_menu/desktop.hpp"

#include <sys/stat.h>

#include "base/paths.hpp"
#include "git/store/repo.hpp"
#include "platform/opener.hpp"

namespace vorn::file_menu {
namespace {

CommandError not_a_repo_file() { return CommandError::refused(ErrorCode::notARepoFile); }

}  // namespace

Result<std::filesystem::path> resolve_repo_file(const std::string& path, const std::string& file) {
  if (auto s = git::repo::check_work_tree(path); !s) return std::unexpected(s.error());
  auto root = paths::canonicalize(path);
  if (!root) return std::unexpected(root.error());
  // Names the repository itself, so it returns before the checks meant for entries below the root.
  if (file == ".") return *root;
  if (auto s = paths::check_relative(file); !s) return std::unexpected(s.error());
  std::filesystem::path joined = *root / file;
  struct stat st {};
  // A dangling link passes this test, as lstat sees the link itself; canonicalize then fails on
  // it.
  if (::lstat(joined.c_str(), &st) != 0) return std::unexpected(not_a_repo_file());
  auto canonical = paths::canonicalize(joined);
  if (!canonical) return std::unexpected(canonical.error());
  if (!paths::is_within(*canonical, *root)) return std::unexpected(not_a_repo_file());
  // Not the canonical path, so revealing a link points at the link rather than its target.
  return joined;
}

Status open_file_default(const std::string& path, const std::string& file) {
  auto resolved = resolve_repo_file(path, file);
  if (!resolved) return std::unexpected(resolved.error());
  // A folder, a FIFO or a device is not handed on: only what a program can open as a file.
  struct stat st {};
  // stat follows links, so a link to a regular file is accepted, while "." is refused as a folder.
  if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(not_a_repo_file());
  if (!platform::opener::open_file(*resolved)) return std::unexpected(CommandError::io("the default program didn't open"));
  return {};
}

Status reveal_file(const std::string& path, const std::string& file) {
  auto resolved = resolve_repo_file(path, file);
  if (!resolved) return std::unexpected(resolved.error());
  if (!platform::opener::reveal(*resolved)) return std::unexpected(CommandError::io("the file manager didn't open"));
  return {};
}

}  // namespace vorn::file_menu
