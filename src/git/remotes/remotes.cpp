/*
 * Collects the remote names found in a configuration snapshot and tests a given name against them.
 * check_remote() builds on the sorted list that configured_names() returns.
 */
#include "git/remotes/remotes.hpp"

#include <git2.h>

#include <algorithm>

#include "git/store/config_walk.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"

namespace vorn::git::remotes {

Result<std::vector<std::string>> configured_names(git_repository* repo) {
  std::vector<std::string> names;
  ConfigPtr config;
  if (git_repository_config_snapshot(out(config), repo) != 0) return std::unexpected(library_failure());
  // "remote.<variable>" has no subsection and names no remote.
  auto walked = config::each_entry(config.get(), [&](const config::Entry& entry) {
    if (entry.name.subsection && entry.name.section_is("remote")) names.emplace_back(*entry.name.subsection);
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // std::unique drops only neighbouring duplicates, so sorting comes first: origin, fork, origin
  // becomes fork, origin. check_remote()'s binary search needs the same order.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Status check_remote(git_repository* repo, const std::optional<std::string>& name) {
  auto names = configured_names(repo);
  if (!names) return std::unexpected(std::move(names.error()));
  if (names->empty()) return std::unexpected(CommandError(ErrorKind::noRemote));
  // Without a name, having at least one remote is enough.
  if (name && !std::binary_search(names->begin(), names->end(), *name))
    return std::unexpected(CommandError::refused(ErrorCode::unknownRemote));
  return {};
}

}  // namespace vorn::git::remotes
