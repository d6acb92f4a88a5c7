#pragma once
// git's version gate for in-memory merges, and the output of
// "git merge-tree --write-tree -z".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/store/oid.hpp"

namespace vorn::git::version {
// The decimal number at the start of a version part ("40rc1" reads 40); none without
// a leading digit or beyond 32 bits.
std::optional<std::uint32_t> parse_part(std::string_view text);
// Whether a version text such as "2.45.1" is at least major.minor.
bool at_least(std::string_view text, std::uint32_t major, std::uint32_t minor);
// The installed git's version text, asked once per run; gitMissing when git gives none.
Result<std::string> installed();
}  // namespace vorn::git::version

namespace vorn::git::squash {

struct ConflictEntry {
  std::string mode;
  ObjectId id;
  std::uint8_t stage = 0;  // 1 base, 2 ours, 3 theirs
  std::string path;        // bytes as git printed them
  bool operator==(const ConflictEntry&) const = default;
};

struct MergeTreeResult {
  ObjectId tree;
  bool clean = false;
  std::vector<ConflictEntry> conflicts;
};

// The output of a run that exited with 1 (`conflicted`) or 0; anything out of
// grammar is repoRead "unexpected merge-tree output".
Result<MergeTreeResult> parse_merge_tree(std::string_view output, bool conflicted);

}  // namespace vorn::git::squash
