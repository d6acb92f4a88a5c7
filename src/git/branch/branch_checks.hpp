#pragma once
// What merging each of a few branches into the base would do, tried by git's
// merge-tree without touching the work tree, the index or any ref.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/read/branch_report.hpp"

namespace vorn::git::branch_report {

// At most this many refs per request.
constexpr std::size_t max_checks = 40;

enum class CheckKind : unsigned char { inBase, clean, conflicts, unknown };

struct CheckOutcome {
  CheckKind kind = CheckKind::unknown;
  bool squashed = false;     // inBase: the changes arrived another way than by the ref's commit
  std::uint32_t files = 0;   // conflicts: distinct conflicted paths
  bool operator==(const CheckOutcome&) const = default;
};

struct BranchCheck {
  std::string refName;
  CheckOutcome outcome;
  bool operator==(const BranchCheck&) const = default;
};

std::vector<BranchCheck> all_unknown(const std::vector<std::string>& refs);

// The base the refs are merged into.
struct CheckBase {
  BaseRef ref;
  ObjectId commit;
  ObjectId tree;
};

// One outcome per ref, in order; a failing check is "unknown" (and logged).
std::vector<BranchCheck> check_refs(const std::vector<std::string>& refs, const std::filesystem::path& folder,
                                    git_repository* repo, const CheckBase& base,
                                    const std::vector<std::string>& remotes);

// The checks of the repository whose work tree is `folder`, against the stored base
// `stored` or the detected one. More than max_checks refs is `tooManyRefs`, a ref that
// is no branch `malformedRevision`; a git too old for the trial merge answers
// "unknown" for every ref.
Result<std::vector<BranchCheck>> run_checks(const std::filesystem::path& folder,
                                            const std::optional<std::string>& stored,
                                            const std::vector<std::string>& refs);

nlohmann::ordered_json to_json(const std::vector<BranchCheck>& checks);

}  // namespace vorn::git::branch_report
