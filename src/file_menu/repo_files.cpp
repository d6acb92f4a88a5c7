/*
 * Helpers for file commands that turn low-level outcomes into the refusals or error codes callers
 * expect. They share no state and can be called independently.
 */
#include "file_menu/repo_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/io.hpp"
#include "base/paths.hpp"
#include "git/store/commit_file.hpp"

namespace vorn::file_menu {
namespace {

// "a//b" and "a/" both contain an empty part, the second after its final slash; "a/./b" contains a
// dot part.
bool has_empty_or_dot_part(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find_first_of("/\\", start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == ".") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

Status check_repo_paths(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unexpected(CommandError::refused(ErrorCode::noPaths));
  for (const std::string& path : paths)
    if (auto s = paths::check_relative(path); !s) return s;
  // A separate pass, so a check_relative refusal of a later path still comes before this one.
  for (const std::string& path : paths)
    if (has_empty_or_dot_part(path)) return std::unexpected(CommandError::refused(ErrorCode::pathOutsideRepo));
  return {};
}

Result<git::CommitPtr> find_commit(const git::RepositoryPtr& repo, const git::ObjectId& id) {
  auto commit = git::lookup_commit(repo, id);
  if (!commit) return std::unexpected(commit.error());
  // The lookup itself worked but holds no commit, which is a refusal rather than a read error.
  if (!*commit) return std::unexpected(CommandError::refused(ErrorCode::noSuchCommit));
  return std::move(**commit);
}

std::error_code remove_file_forced(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  // Only permission errors are worth a second attempt; others are returned while errno is still
  // that of unlink.
  if (errno != EACCES && errno != EPERM) return io::last_error();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return io::last_error();
  // A link has no permissions of its own to give back.
  if (!S_ISLNK(st.st_mode) && ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return io::last_error();
  if (::unlink(path.c_str()) == 0) return {};
  return io::last_error();
}

}  // namespace vorn::file_menu
