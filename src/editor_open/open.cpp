/*
 * Connects the stored settings and the repository checks to the editor launch. Opening a file
 * validates its path, scans it for a conflict marker and passes the line found on as the target;
 * opening the repository passes its canonical folder. Both end in the same step, which reads the
 * settings and environment at each call and starts the editor.
 */
#include "editor_open/open.hpp"

#include <sys/stat.h>

#include "base/paths.hpp"
#include "editor/conflict_line.hpp"
#include "git/store/repo.hpp"
#include "settings/store.hpp"

namespace vorn::editor {
namespace {

CommandError not_a_repo_file() { return CommandError::refused(ErrorCode::notARepoFile); }

Result<std::filesystem::path> canonical_work_tree(const std::string& path) {
  if (auto s = git::repo::check_work_tree(path); !s) return std::unexpected(s.error());
  return paths::canonicalize(path);
}

}  // namespace

Status open_target(settings::Store& store, const std::filesystem::path& working_folder, const EditorTarget& target) {
  auto doc = store.read();
  if (!doc) return std::unexpected(doc.error());
  const auto& prefs = doc->preferences;
  return launch(prefs.editor, prefs.customEditors, target, working_folder, EditorSearchVars::from_environment(),
                launch_env());
}

Status open_in_editor(settings::Store& store, const std::string& path, const std::string& file) {
  if (auto s = git::repo::check_work_tree(path); !s) return s;
  if (auto s = paths::check_relative(file); !s) return s;
  auto root = paths::canonicalize(path);
  if (!root) return std::unexpected(root.error());
  // Built on the canonical root, so the containment check below compares two resolved paths.
  std::filesystem::path full = *root / file;
  // Only a regular file of the work tree itself: not a folder or a link, and not a
  // FIFO or a device, which could block the editor or the scan below.
  struct stat st {};
  // lstat leaves only the last component unfollowed; a link in a parent folder is still followed
  // here.
  if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(not_a_repo_file());
  auto canonical = paths::canonicalize(full);
  if (!canonical) return std::unexpected(canonical.error());
  // Catches such a parent: if "sub" links outside the repository, "sub/a.c" passes lstat but
  // resolves elsewhere.
  if (!paths::is_within(*canonical, *root)) return std::unexpected(not_a_repo_file());
  auto line = first_conflict_line(full);
  if (!line) return std::unexpected(line.error());
  auto folder = canonical_work_tree(path);
  if (!folder) return std::unexpected(folder.error());
  // The editor gets the joined path, not the canonical one used for the check.
  return open_target(store, *folder, EditorTarget::file(full.string(), line->value_or(1)));
}

Status open_repo_in_editor(settings::Store& store, const std::string& path) {
  auto folder = canonical_work_tree(path);
  if (!folder) return std::unexpected(folder.error());
  return open_target(store, *folder, EditorTarget::folder(folder->string()));
}

}  // namespace vorn::editor
