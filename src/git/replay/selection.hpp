#pragma once
// What a pick of commits would squash into while the user is still picking: the
// squash check, and the squashed commit's base, tree and changed files, or the first
// path whose merge conflicts. Reads only; temporary objects may be written.

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/status/status.hpp"
#include "git/squash/check.hpp"
#include "git/squash/commit_record.hpp"
#include "git/store/oid.hpp"

struct git_repository;

namespace vorn::git::squash {

// A squash's file list stops at this many entries.
inline constexpr std::size_t selection_file_limit = 2000;

struct SelectionFiles {
  std::string base;
  std::optional<std::string> tree;
  std::vector<FileChange> files;
  std::optional<std::string> conflict;
  bool files_truncated = false;
};
// {"base", "tree", "files", "conflict", "filesTruncated"}
void to_json(nlohmann::ordered_json& j, const SelectionFiles& files);

struct SquashSelection {
  SquashCheck check;
  SelectionFiles files;
};
// {"check", "files"}
void to_json(nlohmann::ordered_json& j, const SquashSelection& selection);

// The repository open at `path`.
Result<SquashSelection> squash_selection(git_repository* repo, const std::filesystem::path& path,
                                         const std::vector<std::string>& shas, const std::optional<std::string>& target);

// The squashed tree of the picks (members, then copies, each oldest first) and the
// files it changes against the first one's parent.
Result<SelectionFiles> selection_files(const std::filesystem::path& dir, git_repository* repo,
                                       const std::vector<std::string>& ids,
                                       const std::unordered_set<std::string>& copies);

// The members ordered oldest first, then the copies ordered oldest first.
Result<std::vector<ObjectId>> squash_order(const std::filesystem::path& path, const std::vector<ObjectId>& members,
                                           const std::vector<ObjectId>& copies);

// Whether every record after the first has the one before it as its first parent.
bool is_first_parent_chain(const std::vector<std::pair<ObjectId, CommitRecord>>& records);

}  // namespace vorn::git::squash
