#pragma once
// Local branches by name: the test a new branch name must pass, the one runner of
// "git branch", and checking out, creating, renaming and deleting a branch under the
// repository's lock.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/store/locked.hpp"
#include "git/ops/ops.hpp"

struct git_repository;

namespace vorn::git::refs {

// Whether the full ref exists; a read failure is `repoRead`.
Result<bool> ref_exists(git_repository* repo, const std::string& full);

// "refs/heads/<name>" when the name may become a new local branch: not "@", no NUL,
// given back unchanged by git's "check-ref-format --branch" (which expands "@{-1}"
// and friends) and a valid full name (`invalidRefName` otherwise), and no branch of
// that name exists (`branchExists`). Runs git; changes nothing.
Result<std::string> check_branch_name(git_repository* repo, const std::filesystem::path& folder,
                                      std::string_view name);

// "refs/heads/<name>" of an existing local branch named as the user interface sends
// it: "@" and names beginning with '-' are `unusableBranchName`, a name that makes no
// valid full name `malformedRevision`, a missing branch `noSuchBranch`.
Result<std::string> existing_branch(git_repository* repo, std::string_view name);

}  // namespace vorn::git::refs

namespace vorn::git::ops {

// The idle check every command that changes refs starts with, under the lock.
Status require_idle(const LockedRepo& repo);

// git -C folder args... (the first being "branch") with empty input; a failed exit is
// classified as a branch command's failure. The output is not used.
Status run_branch_command(const std::filesystem::path& folder, const cli::Args& args);

struct CreateBranchRequest {
  std::string name;
  std::string at;  // a full ref name or a commit id, passed to git as received
  bool checkout = false;
  bool stash = false;  // only with checkout
  bool operator==(const CreateBranchRequest&) const = default;
};

struct RenameBranchRequest {
  std::string from;
  std::string to;
  bool operator==(const RenameBranchRequest&) const = default;
};

struct DeleteBranchRequest {
  std::string name;
  bool force = false;
  bool operator==(const DeleteBranchRequest&) const = default;
};

// What checkout moves HEAD to: a local branch by its short name, or a commit (HEAD
// detached) by its id.
struct CheckoutRequest {
  enum class Kind : std::uint8_t { local, commit };
  Kind kind = Kind::local;
  std::string target;  // the branch's name or the commit's id, as received
  bool stash = false;
  bool operator==(const CheckoutRequest&) const = default;
};

// Each reads its object (other keys ignored) or an array in field order; a missing
// field or a wrong type throws std::invalid_argument with the reader's text.
void from_json(const nlohmann::json& value, CreateBranchRequest& request);
void from_json(const nlohmann::json& value, RenameBranchRequest& request);
void from_json(const nlohmann::json& value, DeleteBranchRequest& request);
// {"target": {"kind": "local", "name"} or {"kind": "commit", "sha"}, "stash"}.
void from_json(const nlohmann::json& value, CheckoutRequest& request);

// Under the lock: an idle repository; a branch that exists and no other work tree has
// checked out, or 40 lower-case digits naming a commit (a tag object is followed to
// it). git switches inside the automatic stash when asked.
Result<OpResult> checkout(const LockedRepo& repo, const CheckoutRequest& request);

// The start point is checked as text before the lock is taken (check_create_branch);
// then, under the lock,
// the repository must be idle, the name free and the start point a commit. git
// creates the branch without upstream, and with `checkout` switches to it inside the
// automatic stash when asked.
Status check_create_branch(const CreateBranchRequest& request);
Result<OpResult> create_branch(const LockedRepo& repo, const CreateBranchRequest& request);

// Under the lock: an idle repository, an existing "from", a free "to"; git renames
// (the checked-out branch too, HEAD following it).
Result<OpResult> rename_branch(const LockedRepo& repo, const RenameBranchRequest& request);

// Under the lock: an idle repository, an existing branch that no work tree has checked
// out (`branchCheckedOut` for this one's HEAD, `branchInWorktree` for another's); git
// deletes it, refusing an unmerged one (`branchNotMerged`) unless forced.
Result<OpResult> delete_branch(const LockedRepo& repo, const DeleteBranchRequest& request);

}  // namespace vorn::git::ops
