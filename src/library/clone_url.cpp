/*
 * Resolves a folder to its library key, reads the remote URL and then updates the entry under the
 * library's lock.
 */
#include "library/clone_url.hpp"

#include "base/paths.hpp"
#include "git/remotes/url.hpp"
#include "library/query.hpp"
#include "library/repo_paths.hpp"

namespace vorn::library {

void refresh_clone_url(LibraryState& library, const std::string& folder) {
  std::optional<std::filesystem::path> key = main_repo_of(folder);
  if (!key) {
    auto canonical = paths::canonicalize(folder);
    if (!canonical) return;
    key = std::move(*canonical);
  }
  std::optional<std::string> url = git::url::remote_url(*key);
  auto lock = library.lock();
  LibraryEntry* entry = find_entry(lock->entries, path_text(*key));
  // An equal URL returns before changed(), so a refresh without news causes no save or event.
  if (!entry || entry->cloneUrl == url) return;
  entry->cloneUrl = std::move(url);
  lock.changed();
}

}  // namespace vorn::library
