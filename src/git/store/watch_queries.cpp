#include "git/store/watch_queries.hpp"

#include <git2.h>

#include <algorithm>
#include <system_error>

#include "git/store/library.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::watch_queries {

std::filesystem::path git_folder(const RepositoryPtr& repo) {
  const char* path = git_repository_path(repo.get());
  return path ? std::filesystem::path(path) : std::filesystem::path();
}

std::filesystem::path common_folder(const RepositoryPtr& repo) {
  const char* path = git_repository_commondir(repo.get());
  return path ? std::filesystem::path(path) : git_folder(repo);
}

std::optional<std::vector<std::string>> index_paths(const RepositoryPtr& repo) {
  init_library();
  auto read = repo::library_index(repo.get());
  if (!read) return std::nullopt;
  const IndexPtr index = std::move(*read);
  // The library answers an empty index for a missing file; the watcher wants to know.
  const char* file = git_index_path(index.get());
  std::error_code ec;
  if (!file || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  if (git_index_read(index.get(), 1) != 0) return std::nullopt;
  std::vector<std::string> paths;
  const std::size_t count = git_index_entrycount(index.get());
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    if (const git_index_entry* entry = git_index_get_byindex(index.get(), i)) paths.emplace_back(entry->path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool exclude_rules_ready(const RepositoryPtr& repo) {
  init_library();
  int ignored = 0;
  return git_ignore_path_is_ignored(&ignored, repo.get(), "a") == 0;
}

std::optional<bool> is_excluded(const RepositoryPtr& repo, std::string_view relative, bool as_folder) {
  init_library();
  // A trailing separator is how the library is told the path is a folder; without
  // one it looks at the work tree, and a path that is not there is a file.
  std::string path(relative);
  if (as_folder) path += '/';
  int ignored = 0;
  if (git_ignore_path_is_ignored(&ignored, repo.get(), path.c_str()) != 0) return std::nullopt;
  return ignored != 0;
}

}  // namespace vorn::git::watch_queries
