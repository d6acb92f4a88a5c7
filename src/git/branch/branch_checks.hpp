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
#include "git/report/branch_report.hpp"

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

// The answer to a request decided before the repository is opened, so that a folder
// that is no repository gets it too: more than max_checks refs is `tooManyRefs`, a ref
// that is no branch `malformedRevision`, no refs an empty list, and a git too old for
// the trial merge "unknown" for every ref. None when the repository must be read.
Result<std::optional<std::vector<BranchCheck>>> checks_without_repository(const std::vector<std::string>& refs);

// The checks of the open repository whose work tree is `folder`, against the stored
// base `stored` or the detected one, for refs that checks_without_repository let through.
Result<std::vector<BranchCheck>> run_checks(git_repository* repo, const std::filesystem::path& folder,
                                            const std::optional<std::string>& stored,
                                            const std::vector<std::string>& refs);

nlohmann::ordered_json to_json(const std::vector<BranchCheck>& checks);

}  // namespace vorn::git::branch_report
