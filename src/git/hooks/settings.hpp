#pragma once
// What a git run in a repository reads of its hook settings: every configuration
// level it sees (system, global, local, worktree, the run's own "-c" entries), read
// in-process in git's order, with whatever reading alone cannot settle marked.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

struct git_repository;

namespace vorn::git::hooks {

// The "-c" entries a run adds after the files, in this order: an include of a
// configuration file (git expands "~" in it), then core.hooksPath.
struct RunConfig {
  std::optional<std::string> include_file;
  std::optional<std::filesystem::path> hooks_path;
};

struct HookSettings {
  // The core.hooksPath git would use, as written (after the run's own entries); none
  // when no level sets it.
  std::optional<std::string> hooks_path;
  // The run could see settings that this reading does not: configuration handed over
  // in the environment, a conditional include, config-based hooks (a "hook" section),
  // a core.hooksPath without a value, a system file that another git may read instead.
  bool uncertain = false;
};

// Reads the repository's configuration as `git -C <work tree> [-c ...]` would: the
// system file (none with GIT_CONFIG_NOSYSTEM, GIT_CONFIG_SYSTEM's when set), the
// global files (GIT_CONFIG_GLOBAL's when set, else the XDG file and ~/.gitconfig), the
// common folder's "config", "config.worktree" when extensions.worktreeConfig is on,
// each with its includes, then the run's entries. A file the library cannot parse is
// `repoRead`.
Result<HookSettings> read_hook_settings(git_repository* repo, const RunConfig& run = {});

}  // namespace vorn::git::hooks
