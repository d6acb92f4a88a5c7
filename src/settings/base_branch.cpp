/*
 * Keeps one chosen base ref per repository in the settings document. Both functions use the path
 * text itself as the map key, so two spellings of one folder are separate entries.
 */
#include "settings/base_branch.hpp"

#include "base/paths.hpp"
#include "git/refs/refs.hpp"

namespace vorn::settings {

Status store_base_branch(Store& store, const std::string& path, const std::optional<std::string>& ref_name) {
  return store.update([&](Settings& doc) -> Status {
    if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::refused(ErrorCode::pathNotAbsolute));
    if (!ref_name) {
      // Erasing a path that has no entry changes nothing, so forgetting twice also succeeds.
      doc.baseBranches.erase(path);
      return {};
    }
    const std::string& ref = *ref_name;
    const bool branch = ref.size() >= 11 && ref.starts_with("refs/heads/");
    const bool remote = ref.size() >= 13 && ref.starts_with("refs/remotes/");
    // The "/HEAD" test covers both kinds: refs/heads/x/HEAD is refused just like
    // refs/remotes/origin/HEAD.
    if ((!branch && !remote) || ref.ends_with("/HEAD") || !git::refs::check_revision(ref))
      return std::unexpected(CommandError::refused(ErrorCode::malformedRevision));
    doc.baseBranches[path] = ref;
    return {};
  });
}

std::optional<std::string> stored_base_branch(Store& store, const std::string& path) {
  auto doc = store.read();
  if (!doc) return std::nullopt;
  auto it = doc->baseBranches.find(path);
  if (it == doc->baseBranches.end()) return std::nullopt;
  return it->second;
}

}  // namespace vorn::settings
