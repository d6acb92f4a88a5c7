#pragma once
// The hooks a repository has installed, and the empty hooks folder that commits which
// skip their hooks point "core.hooksPath" at.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "git/hooks/settings.hpp"

struct git_repository;

namespace vorn::git::hooks {

// Makes "<cache>/no-hooks" (with parents), removes everything in it and records it
// once. A different folder recorded before is an already-exists failure.
std::error_code prepare_no_hooks_folder(const std::filesystem::path& cache_folder);

// The recorded folder, when set-up made one.
std::optional<std::filesystem::path> no_hooks_folder();

enum class HookSource : unsigned char { hooksDir, hooksPath, husky };

struct InstalledHook {
  std::string name;
  std::optional<std::string> command;  // the script's first line that is no comment, 80 characters at most
  bool operator==(const InstalledHook&) const = default;
};

struct InstalledHooks {
  HookSource source = HookSource::hooksDir;
  std::string dir;
  std::vector<InstalledHook> hooks;
};
// {"source", "dir", "hooks": [{"name", "command"}]}
std::string to_json_text(const InstalledHooks& hooks);

// The folder git looks in for the repository's hooks, given the core.hooksPath it reads
// (none: the common folder's "hooks"): "~" and "~/" under HOME, "~user" under that
// user's home, an empty value the root (git then looks for "/<hook>"), a relative
// value against the work tree (a bare repository's git folder). The failure text for a
// value git cannot expand either (git then stops with an error), or one under git's
// own "%(prefix)/".
std::expected<std::filesystem::path, std::string> hooks_folder(git_repository* repo,
                                                               const std::optional<std::string>& configured);

// The common hooks git would run for the repository, where they live and what each
// runs first. Reads files only; never runs git or a hook. A core.hooksPath that
// hooks_folder() cannot place is `repoRead`. The repository as repo::open gives it;
// the configuration is read as git reads it (read_hook_settings).
Result<InstalledHooks> list_hooks(git_repository* repo);

// Whether a git run with these "-c" entries could start any hook at all: something
// in the folder git would look in other than a "*.sample" file (git runs hooks beyond
// the commit's own, such as reference-transaction and post-index-change), or anything
// that leaves the folder or the settings open. True when in doubt.
bool may_run_hooks(git_repository* repo, const RunConfig& run);

// The folder relative to the base when it lies inside it, else the folder itself.
std::string display_dir(const std::filesystem::path& base, const std::filesystem::path& folder);
// The known hooks in the folder that git would run (regular files, links followed, with
// an execute bit); with Husky's script folder, only those that have a script there too.
std::vector<InstalledHook> read_hooks(const std::filesystem::path& hooks_folder,
                                      const std::optional<std::filesystem::path>& script_folder);

namespace testing {
// Forgets the recorded folder, so that a test can record its own.
void forget_no_hooks_folder();
}  // namespace testing

}  // namespace vorn::git::hooks
