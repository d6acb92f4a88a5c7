#pragma once
// Turning a folder into an open repository: its summary, opening it, making a
// new one with git init, and recording either in the library.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "library/mod.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::library {

// What git says a folder is.
struct RepoSummary {
  std::string path;  // canonical top folder of the working tree
  std::string name;  // its last component, or the whole path when it has none
  std::optional<std::string> alias;
  std::optional<std::string> headBranch;  // none when HEAD is detached; an unborn branch has its name
  bool isDetached = false;
  std::string mainPath;  // the main working tree of a linked worktree; else `path`
  bool operator==(const RepoSummary&) const = default;
};
nlohmann::ordered_json summary_json(const RepoSummary& summary);

struct RepoLocation {
  std::string path;
  std::string name;
  bool operator==(const RepoLocation&) const = default;
};
nlohmann::ordered_json location_json(const RepoLocation& location);

using Aliases = std::map<std::string, std::string>;

// Asks git for the folder's working tree top and current branch; the main working
// tree is read in-process. notARepo (with the folder text as given) for a relative
// path, a missing folder, a folder outside any working tree and a bare repository.
Result<RepoSummary> repo_summary(const std::string& folder, const Aliases* aliases = nullptr);

// The library's path for a summarised repository: the main working tree of a
// linked worktree while that still has ".git", else the summary's path.
std::string summary_entry_path(const RepoSummary& summary);

// Records a summarised repository in the library (library::touch).
void record_repo(LibraryState& library, const RepoSummary& summary, AddedBy added_by, bool stamp_opened);

// Runs a job without waiting for it (the command layer's blocking pool).
using Background = std::function<void(std::function<void()>)>;

// open_repo: the summary (with the alias), remembered as "lastOpenRepo" and
// recorded in the library as opened; then the entry's tracking is refreshed in
// the background.
Result<RepoSummary> open_repo(settings::Store& store, LibraryState& library, const std::string& path,
                              const Background& background = {});

// init_repo: "git init" in an existing folder that is not inside a repository
// (branch "main" unless init.defaultBranch is configured); the top of an existing
// working tree is recorded without running init.
Result<RepoLocation> init_repo(LibraryState& library, const std::string& path);

// folder_exists: an absolute path naming an existing folder (links followed).
bool folder_exists(const std::string& path);

}  // namespace vorn::library
