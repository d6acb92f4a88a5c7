#pragma once
// Where the running program lives: the file git starts as its askpass program and
// the launcher points at, and the path of it that stays valid across updates.

#include <filesystem>
#include <optional>

namespace vorn::platform {

struct ProgramPaths {
  // The program itself; for the test harness, the `vorn` beside it, which does the
  // jobs the harness has no mode for.
  std::filesystem::path executable;
  // `R/current/vorn` when the executable lies in `R/versions/<name>/` and `R/current`
  // is a symbolic link (the updater's layout), so that what points here keeps
  // working after an update; otherwise the executable's own path.
  std::filesystem::path stable;
};

// The paths of this process's program; none when the system does not tell it.
std::optional<ProgramPaths> program_paths();
// The same for an executable at the given path.
ProgramPaths program_paths_of(const std::filesystem::path& running);

}  // namespace vorn::platform
