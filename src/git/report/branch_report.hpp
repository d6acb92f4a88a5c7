#pragma once
// The branch overview: every local and remote-tracking branch compared with one base
// branch (ahead, behind, whose commits they are, when the tip was written), and the
// choice of that base, stored or detected.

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

namespace vorn::git::branch_report {

// At most this many rows per report, and at most this many commits counted on each
// side of a row.
constexpr std::size_t max_rows = 500;
constexpr std::uint32_t walk_limit = 5000;

struct BaseRef {
  std::string refName;
  std::string shortName;  // without "refs/heads/" or "refs/remotes/"
  std::string branch;     // the branch alone, without a remote's name
  ObjectId tip;
  bool automatic = false;  // detected rather than stored
  bool operator==(const BaseRef&) const = default;
};

struct MyCommit {
  ObjectId sha;
  std::int64_t time = 0;
  bool operator==(const MyCommit&) const = default;
};

enum class Ownership : unsigned char { mine, contributed, other };

struct ReportRow {
  std::string refName;
  std::string shortName;
  std::optional<std::string> remote;
  ObjectId tip;
  std::uint32_t ahead = 0;
  bool aheadCapped = false;
  std::uint32_t behind = 0;
  bool behindCapped = false;
  std::uint32_t commitsTotal = 0;  // non-merge commits ahead
  bool tipMine = false;
  Ownership ownership = Ownership::other;
  std::optional<std::string> otherAuthor;
  std::int64_t lastTime = 0;
  std::vector<MyCommit> myCommits;
};

struct BranchReport {
  std::optional<BaseRef> base;
  std::optional<BaseRef> detected;
  std::vector<ReportRow> rows;
  bool truncated = false;
};

// Lower-cased author e-mails that count as the user's own.
using MineSet = std::unordered_set<std::string>;

// The addresses trimmed of white space and lower-cased, empty ones left out.
MineSet mine_set(const std::vector<std::string>& addresses);

// The repository's effective user.email, none when git has none; a git that cannot
// be started fails.
Result<std::optional<std::string>> repository_email(const std::filesystem::path& folder);

// Whether the name is a full branch or remote-tracking name that is not a remote's HEAD.
bool is_branch_ref(std::string_view name);

// The configured remotes' names in ascending order.
std::vector<std::string> remote_names(git_repository* repo);

// The commit a direct ref points at; none when the ref is missing, symbolic or does
// not peel to a commit. A failing reference store is `repoRead`.
Result<std::optional<ObjectId>> ref_commit(git_repository* repo, const std::string& name);

BaseRef base_ref(const std::string& name, const ObjectId& tip, const std::vector<std::string>& remotes,
                 bool automatic);

// Whether the ref is the base's own branch, here or on any remote.
bool same_branch_as_base(std::string_view name, const BaseRef& base, const std::vector<std::string>& remotes);

// The stored base when it is a usable name that still resolves, else the first of:
// the HEAD of "origin", then of the other remotes by name, then main, then master.
Result<std::optional<BaseRef>> resolve_base(git_repository* repo, const std::optional<std::string>& stored,
                                            const std::vector<std::string>& remotes);

struct Author {
  std::string email;  // lower-cased
  std::string name;
  std::int64_t time = 0;
};
Result<Author> commit_author(git_repository* repo, const ObjectId& commit);

Result<ReportRow> report_row(git_repository* repo, const std::string& name, const ObjectId& tip,
                             const ObjectId& base, const std::vector<std::string>& remotes, const MineSet& mine,
                             std::uint32_t limit);

// The addresses that count as the user's own in the repository whose work tree is
// `folder`: its effective user.email, then the identity profiles' addresses in profile
// order. Read before the repository is opened: a git that cannot be started fails first.
Result<MineSet> mine_for(const std::filesystem::path& folder, const std::vector<std::string>& profile_emails);

// The report of the open repository; `stored` is the stored base's name.
Result<BranchReport> build_report(git_repository* repo, const std::optional<std::string>& stored,
                                  const MineSet& mine);

nlohmann::ordered_json to_json(const BranchReport& report);

}  // namespace vorn::git::branch_report
