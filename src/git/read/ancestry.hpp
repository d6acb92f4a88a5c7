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

// The merge base of two commits, read in-process; none when they share no history.
// A library failure is `repoRead` with its text.
Result<std::optional<ObjectId>> merge_base(git_repository* repo, const ObjectId& a, const ObjectId& b);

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
