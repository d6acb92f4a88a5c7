#pragma once
// The hooks a repository has installed, and the empty hooks folder that commits which
// skip their hooks point "core.hooksPath" at.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"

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

// The common hooks git would run for the repository, where they live and what each
// runs first. Reads files only; never runs git or a hook. A "~" or "~/" value of
// core.hooksPath needs the home folder (else `repoRead`). The repository as repo::open
// gives it; the user's configuration is set on it here (repo::use_user_config, with the
// system's file).
Result<InstalledHooks> list_hooks(git_repository* repo);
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
