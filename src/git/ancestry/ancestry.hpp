#pragma once
// How two commits stand to each other: their merge base, whether one contains the
// other, where a branch forked from its upstream, and how many commits each side has
// that the other lacks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "git/store/oid.hpp"

struct git_repository;

namespace vorn::git::ops {

// Whether git reads this repository's history as the library does: git alone honours
// replaced objects, grafts and a shallow clone's cut history, and refuses a
// repository another user owns unless told it is safe.
bool reads_as_git(const std::filesystem::path& folder, git_repository* repo);

// The merge base of two commits, read in-process; none when they share no history.
// A library failure is `repoRead` with its text.
Result<std::optional<ObjectId>> merge_base(git_repository* repo, const ObjectId& a, const ObjectId& b);

// Two revisions, each a full ref name or a 40-digit id, peeled to their commits, and
// the merge base of those commits (none when they share no history).
struct RangeEnds {
  ObjectId tip;
  ObjectId base;
  std::optional<ObjectId> merge_base;
};

// range_ends() read in-process, as git answers `rev-parse --verify <name>^{commit}`
// for each and `merge-base <base> <tip>`; none whenever the library might answer
// otherwise or cannot answer at all, and git is to be asked: a repository the library
// cannot open or that another user owns, one that is shallow, has grafts or replace
// refs, a ref name that is not itself a ref (git would go on to try it under other
// prefixes), an object that is missing or peels to no commit, and commits with more
// than one merge base (git then picks one by its own order).
std::optional<RangeEnds> range_ends_in_process(const std::filesystem::path& folder, std::string_view tip,
                                               std::string_view base);

// Whether `a` is an ancestor of `b` (a commit counts as its own ancestor).
Result<bool> is_ancestor(git_repository* repo, const ObjectId& a, const ObjectId& b);

// git merge-base --fork-point <upstream> <branch>: where the branch forked from the
// upstream as the upstream's reflog remembers it; none when git finds no such point
// (exit 1). Output that is no object id is `repoRead` "unexpected merge-base output".
Result<std::optional<ObjectId>> fork_point(const std::filesystem::path& folder, std::string_view upstream,
                                           std::string_view branch);

// The commits only `b` reaches (ahead) and only `a` reaches (behind).
struct AheadBehind {
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool operator==(const AheadBehind&) const = default;
};

// git rev-list --left-right --count a...b [^exclude]: the counts of the two sides,
// leaving out what the excluded commit reaches. Unparsable output is `repoRead`
// "unexpected rev-list output".
Result<AheadBehind> ahead_behind(const std::filesystem::path& folder, std::string_view a, std::string_view b,
                                 std::optional<std::string_view> exclude);

// rev-list's "<left>\t<right>" line: each side an unsigned 32-bit decimal, one
// leading '+' allowed; white space around the line is ignored.
std::optional<AheadBehind> parse_ahead_behind(std::string_view output);

}  // namespace vorn::git::ops
