#pragma once
// Whether picked commits can be squashed, and on which branch: the analysis behind
// the squash check, and the ancestry reads the rewrite shares with it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/oid.hpp"

struct git_repository;

namespace vorn::git::squash {

// git's empty tree, the base of a root commit's change.
inline constexpr std::string_view empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// A picked commit never counts beyond this many; first-parent walks read this deep.
inline constexpr std::size_t pick_limit = 301;

struct SquashShape {
  enum class Kind : std::uint8_t { noneOnBranch, mergeSelected, insideMerge, tooMany, oneCommit, inWorktree, inARow, apart };
  Kind kind = Kind::oneCommit;
  std::uint32_t number = 0;  // between, count
  std::string text;          // sha, branch
  bool operator==(const SquashShape&) const = default;
};

struct SquashCheck {
  std::string branch;
  std::string head;
  std::optional<std::string> landing;
  std::vector<std::string> members;
  std::vector<std::string> copies;
  SquashShape shape;
  std::optional<std::string> upstream;
  bool checked_out = false;
  std::vector<std::string> candidates;
  // Not in the answer: the branch's first-parent line from its tip, newest first, as
  // far as the check read it (at most pick_limit), for the preview to go on from.
  std::vector<std::string> line;
};
// {"branch", "head", "landing", "members", "copies", "shape", "upstream", "checkedOut", "candidates"}
void to_json(nlohmann::ordered_json& j, const SquashCheck& check);

// Requires the repository open at `path` idle, parses the picks and analyses them.
Result<SquashCheck> check_selection(git_repository* repo, const std::filesystem::path& path,
                                    const std::vector<std::string>& shas, const std::optional<std::string>& target,
                                    bool with_candidates);

// Every text 40 lower-case hex digits (else `malformedSha`); duplicates dropped, the
// first keeping its place.
Result<std::vector<std::string>> parse_selection(const std::vector<std::string>& shas);

Result<SquashCheck> analyse_selection(const std::filesystem::path& path, git_repository* repo,
                                      const std::vector<std::string>& ids, const std::optional<std::string>& target,
                                      bool with_candidates);

// The commit's parents in header order; none when the object is missing or no commit.
Result<std::optional<std::vector<ObjectId>>> parent_ids(git_repository* repo, const ObjectId& id);

// Every id present in the object database (git's empty tree always is); else the
// refusal `shallowHistory`.
Status ensure_parents_present(git_repository* repo, const std::vector<ObjectId>& ids);

// The commits reachable from the picks and not from the tip, as 40-hex texts.
Result<std::unordered_set<std::string>> commits_off_branch(const std::filesystem::path& path, std::string_view tip,
                                                           const std::vector<std::string>& ids);

// One other branch measured against the picks along its first-parent line.
struct BranchHits {
  std::string name;
  std::vector<std::string> first_parent;  // newest first, at most pick_limit
  std::string tip;
  std::uint32_t hits = 0;
  std::optional<std::uint32_t> newest_hit;
};
// None when git lists no commit for the ref.
Result<std::optional<BranchHits>> branch_hits(const std::filesystem::path& path, std::string_view ref,
                                              const std::unordered_set<std::string>& picked);

// The ids parents first (topological order, oldest first).
Result<std::vector<ObjectId>> order_selection(const std::filesystem::path& path, const std::vector<ObjectId>& ids);

// A branch's tip by full ref name: a missing or symbolic ref is `notABranchRef`.
Result<ObjectId> resolve_branch(git_repository* repo, const std::string& full_ref);

}  // namespace vorn::git::squash
