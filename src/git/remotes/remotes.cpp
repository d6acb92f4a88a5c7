#include "git/remotes/remotes.hpp"

#include <git2.h>

#include <algorithm>

#include "git/store/handles.hpp"
#include "git/store/library.hpp"

namespace vorn::git::remotes {

Result<std::vector<std::string>> configured_names(git_repository* repo) {
  std::vector<std::string> names;
  ConfigPtr config;
  if (git_repository_config_snapshot(out(config), repo) != 0) return std::unexpected(library_failure());
  ConfigIteratorPtr it;
  if (git_config_iterator_glob_new(out(it), config.get(), "^remote\\.") != 0) return std::unexpected(library_failure());
  git_config_entry* entry = nullptr;
  int next = 0;
  while ((next = git_config_next(&entry, it.get())) == 0) {
    std::string_view key = entry->name;
    key.remove_prefix(std::string_view("remote.").size());
    const std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos) continue;  // "remote.<variable>" has no subsection
    names.emplace_back(key.substr(0, dot));
  }
  if (next != GIT_ITEROVER) return std::unexpected(library_failure());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Status check_remote(git_repository* repo, const std::optional<std::string>& name) {
  auto names = configured_names(repo);
  if (!names) return std::unexpected(std::move(names.error()));
  if (names->empty()) return std::unexpected(CommandError(ErrorKind::noRemote));
  if (name && !std::binary_search(names->begin(), names->end(), *name))
    return std::unexpected(CommandError::refused(ErrorCode::unknownRemote));
  return {};
}

}  // namespace vorn::git::remotes
