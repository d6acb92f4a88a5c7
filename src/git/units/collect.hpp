#pragma once
// Collecting the change units of a work tree: git's diff against HEAD (or the empty
// tree) with its numstat, the untracked files read on a worker meanwhile, files
// removed from the index, attributes and the two core settings that decide how a
// work-tree file compares with what git stores.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "git/store/worktree_entry.hpp"
#include "git/units/records.hpp"

struct git_repository;

namespace vorn::git::units {

inline constexpr std::string_view kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// Everything between HEAD and the work tree, cut into units with keys and a fingerprint.
Result<CollectedUnits> collect(const std::filesystem::path& folder);

struct WorktreeDiff {
  std::string patch;
  std::vector<FileStat> stats;
};
// diff-index -p --numstat -z against the tree-ish, with or without rename detection.
Result<WorktreeDiff> diff_worktree(const std::filesystem::path& folder, std::string_view base, bool renames);
// Splits git's "--numstat -p -z" output into its numstat records and its patch.
WorktreeDiff split_diff_output(std::string_view output);

struct FileSections {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::vector<std::optional<DeletedSide>> deleted;
};
// One section per stat; io "the work tree diff could not be read" when they differ.
Result<FileSections> file_sections(std::string_view patch, std::size_t stat_count);

using AttrMap = std::unordered_map<std::string, PathAttrs>;
// git check-attr for all paths in one run; no run for no paths.
Result<AttrMap> check_attrs(const std::filesystem::path& folder, const std::vector<std::string>& paths);
// core.filemode, core.symlinks and core.autocrlf as git's configuration gives them.
Result<CoreSettings> core_settings(const std::filesystem::path& folder);
// The work-tree entries of paths removed from the index, with the blob ids git would
// store; untracked entries among them move out of the list.
Result<std::map<std::string, WorktreeEntry>> removed_entries(const std::filesystem::path& folder,
                                                             const std::unordered_set<std::string>& removed,
                                                             std::vector<WorktreeEntry>& untracked);
// The file after the change, from the section's header or else from HEAD's tree.
Result<NewSide> new_side(git_repository& repo, std::string_view section, std::string_view lookup_path);
// The work-tree entries of renamed files whose content id git did not give or may convert.
Result<std::map<std::size_t, WorktreeEntry>> rename_entries(const std::filesystem::path& folder,
                                                            const std::vector<UnitFile>& files, bool autocrlf,
                                                            const AttrMap& attrs);
// Something other than a folder is at the path (a symbolic link counts, unfollowed).
bool is_file_entry(const std::filesystem::path& folder, std::string_view path);

// The untracked listing's slot, written once by the worker.
struct UntrackedSlot {
  std::optional<Result<std::vector<WorktreeEntry>>> result;
};
void untracked_worker(const std::filesystem::path& folder, UntrackedSlot& slot);

}  // namespace vorn::git::units
