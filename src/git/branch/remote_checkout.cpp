/*
 * Checks out the local counterpart of a remote branch and brings it up to date. checkout_remote
 * creates the branch when it is missing; an existing one must track that remote branch, and is
 * then described by a Placed and passed to update_branch. That function compares the two commits,
 * their merge base and the fork point to choose between a plain switch, a fast-forward, a reset, a
 * rebase or asking the caller. Work-tree changes run inside the automatic stash, and a stash that
 * was kept travels with the outcome into the PullResult.
 */
#include "git/branch/remote_checkout.hpp"

#include <git2.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "git/ancestry/ancestry.hpp"
#include "git/commit/autostash.hpp"
#include "git/run/cli.hpp"
#include "git/branch/drop_options.hpp"
#include "git/remotes/remote_config.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/branch/merge_run.hpp"
#include "git/refs/refs.hpp"
#include "git/store/repo.hpp"
#include "base/fields.hpp"
#include "git/ops/branch_free.hpp"
#include "git/status/status.hpp"
#include "git/branch/switch.hpp"

namespace vorn::git::ops {

Result<std::string> local_branch_ref(std::string_view name) {
  // As a short name "@" means HEAD to git, and a leading dash would read as an option, though
  // either could stand inside a full ref name.
  if (name == "@" || name.starts_with('-')) return std::unexpected(CommandError::refused(ErrorCode::unusableBranchName));
  std::string ref = "refs/heads/" + std::string(name);
  if (auto checked = refs::check_revision(ref); !checked) return std::unexpected(std::move(checked.error()));
  return ref;
}

Result<bool> tracks_remote(const std::filesystem::path& folder, std::string_view branch_ref,
                           std::string_view remote_ref) {
  // The name check below calls the library before a repository is opened, so the library has to be
  // set up here.
  init_library();
  const std::string branch(branch_ref);
  int valid = 0;
  // The NUL test comes first because c_str() ends at a NUL: "refs/heads/a" followed by NUL and "b"
  // would be judged as "refs/heads/a".
  if (branch.find('\0') != std::string::npos || git_reference_name_is_valid(&valid, branch.c_str()) != 0 || !valid)
    return std::unexpected(CommandError::refused(ErrorCode::unusableBranchName));
  auto repo = repo::open_with_options(folder, false);
  if (!repo) return std::unexpected(std::move(repo.error()));
  ConfigPtr config;
  // An unreadable configuration counts as not tracking, which checkout_remote answers with
  // `branchExists`.
  if (git_repository_config_snapshot(out(config), repo->get()) != 0) return false;
  const std::optional<std::string> upstream = remotes::upstream_ref(config.get(), branch);
  return upstream && *upstream == remote_ref;
}

void from_json(const nlohmann::json& value, CheckoutRemoteRequest& request) {
  using fields::or_throw;
  auto f = or_throw(fields::Record::read(value, {"remote", "name", "mode", "stash"}, "a request object"));
  // Filled in a local first, so a bad mode or stash value throws before the caller's request is
  // changed.
  CheckoutRemoteRequest read{or_throw(f.string(0)), or_throw(f.string(1))};
  const std::string mode = or_throw(f.string(2));
  if (mode == "auto") read.mode = CheckoutRemoteMode::automatic;
  else if (mode == "rebase") read.mode = CheckoutRemoteMode::rebase;
  else if (mode == "reset") read.mode = CheckoutRemoteMode::reset;
  else throw std::invalid_argument(fields::unknown_variant(mode, "one of `auto`, `rebase`, `reset`"));
  read.stash = or_throw(f.boolean(3));
  request = std::move(read);
}

namespace {

// A reference's commit; `repoRead` when it cannot be read or peeled.
Result<ObjectId> peel_ref(git_reference* ref) {
  ObjectPtr commit;
  if (git_reference_peel(out(commit), ref, GIT_OBJECT_COMMIT) != 0) return std::unexpected(library_failure());
  return from_git(*git_object_id(commit.get()));
}

// The branch and what is known of it once it exists and tracks the remote branch.
struct Placed {
  std::string path;
  std::string name;
  std::string branch;  // refs/heads/<name>
  std::string remote_hex;
  // Whether HEAD is on this branch. If so, the work tree has to move along with the ref; if not, a
  // single switch can do both.
  bool current = false;
  // Whether local changes may be stashed around a step.
  bool stash = false;

  // The common wrapper for the git commands below; its text, if any, describes the stash that was
  // kept and ends up as the first half of an Outcome.
  Result<std::optional<std::string>> step(const std::function<Status()>& run) const {
    return run_with_autostash(path, stash, "checkout", run);
  }
  Status switch_to_branch() const { return switch_to(path, {"--", name}, ExpectedHead::branch(branch)); }
  // Creates or resets the branch at the remote commit and switches to it.
  Status switch_reset() const { return switch_to(path, {"-C", name, "--", remote_hex}, ExpectedHead::branch(branch)); }
  Result<std::optional<std::string>> fast_forward() const {
    // Forcing the branch with -C loses no commits here, because update_branch calls this when the
    // local commit is the merge base, so the remote commit contains it.
    if (!current) return step([this] { return switch_reset(); });
    return step([this] {
      return cli::succeeded(cli::collect({.folder = path,
                                          .args = {"merge", "--ff-only", "--no-autostash", "--", remote_hex},
                                          .input = "",
                                          .failure = cli::worktree_failure}));
    });
  }
  Result<std::optional<std::string>> reset() const {
    if (!current) return step([this] { return switch_reset(); });
    return step([this] {
      // --keep carries uncommitted changes over and makes git refuse when a changed file also
      // differs between the two commits. Commits found on the local branch alone drop out of it.
      return cli::succeeded(cli::collect({.folder = path,
                                          .args = {"reset", "-q", "--keep", remote_hex},
                                          .input = "",
                                          .failure = cli::worktree_failure}));
    });
  }
};

using Outcome = std::pair<std::optional<std::string>, PullOutcome>;

// Equal or already contained: nothing to bring in, only a switch when not checked out.
Result<Outcome> up_to_date(const Placed& placed) {
  // Nothing runs and nothing is stashed when the branch is already checked out.
  if (placed.current) return Outcome{std::nullopt, PullOutcome::of(PullOutcomeKind::upToDate)};
  auto kept = placed.step([&placed] { return placed.switch_to_branch(); });
  if (!kept) return std::unexpected(std::move(kept.error()));
  return Outcome{std::move(*kept), PullOutcome::of(PullOutcomeKind::upToDate)};
}

Result<Outcome> with_kind(Result<std::optional<std::string>> kept, PullOutcomeKind kind) {
  if (!kept) return std::unexpected(std::move(kept.error()));
  return Outcome{std::move(*kept), PullOutcome::of(kind)};
}

// Brings the existing, tracking branch up to date with the remote commit.
Result<Outcome> update_branch(git_repository* repo, const Placed& placed, const ObjectId& local_id,
                              const ObjectId& remote_id, std::string_view remote_ref, CheckoutRemoteMode mode,
                              const std::filesystem::path& git_folder) {
  if (local_id == remote_id) return up_to_date(placed);
  auto base = merge_base(repo, local_id, remote_id);
  if (!base) return std::unexpected(std::move(base.error()));
  // The local commit is the base, so the branch has nothing of its own and can move straight to
  // the remote commit.
  if (*base == local_id) return with_kind(placed.fast_forward(), PullOutcomeKind::fastForwarded);
  auto fork = fork_point(placed.path, remote_ref, placed.branch);
  if (!fork) return std::unexpected(std::move(fork.error()));
  bool rewritten = false;
  if (*fork) {
    auto contained = is_ancestor(repo, **fork, remote_id);
    if (!contained) return std::unexpected(std::move(contained.error()));
    // A fork point that the remote commit no longer contains means the remote branch was
    // rewritten. Without a fork point it is treated as not rewritten.
    rewritten = !*contained;
  }
  // Containing the remote commit is not enough after a rewrite. If the remote went from B back to
  // its parent A while the local branch stayed at B, the base is A, yet the fork point B is gone
  // from the remote, so the branch goes on to the reset below.
  if (*base == remote_id && !rewritten) return up_to_date(placed);
  // Kept in a named string because the view passed to ahead_behind points into it, and the rebase
  // arguments use it again.
  const std::string fork_hex = *fork ? (*fork)->hex() : std::string();
  auto counts = ahead_behind(placed.path, placed.remote_hex, placed.branch,
                             rewritten ? std::optional<std::string_view>(fork_hex) : std::nullopt);
  if (!counts) return std::unexpected(std::move(counts.error()));
  // No local commits are left to keep, so a reset is done whatever the mode, even automatic.
  if (rewritten && counts->ahead == 0) return with_kind(placed.reset(), PullOutcomeKind::reset);
  switch (mode) {
    case CheckoutRemoteMode::automatic:
      // Returns before any git command changes the branch or work tree; the caller asks again with
      // `rebase` or `reset`. Ahead is the local count and behind the remote one.
      return Outcome{std::nullopt, PullOutcome::needs_choice(rewritten, counts->ahead, counts->behind)};
    case CheckoutRemoteMode::reset:
      return with_kind(placed.reset(), PullOutcomeKind::reset);
    case CheckoutRemoteMode::rebase:
      break;
  }
  cli::Args args{"rebase", "--no-autostash"};
  // After a rewrite, commits up to the fork point are left out. With the remote moved from A-B-C
  // to A-B-E and local A-B-C-D, the fork point is C, so D alone is replayed onto E and the dropped
  // C does not come back.
  if (rewritten) args.insert(args.end(), {"--onto", placed.remote_hex, "--", fork_hex});
  else args.insert(args.end(), {"--", placed.remote_hex});
  // Not checked out: git checks the branch out first.
  if (!placed.current) args.push_back(placed.name);
  auto kept = placed.step([&] { return run_merge_like(placed.path, git_folder, args); });
  if (!kept) return std::unexpected(std::move(kept.error()));
  // run_merge_like succeeds both when the rebase finished and when it stopped on conflicts, so the
  // git folder is what tells them apart.
  const bool stopped = status::operation_in_progress(git_folder).has_value();
  return Outcome{std::move(*kept), PullOutcome::of(stopped ? PullOutcomeKind::stopped : PullOutcomeKind::rebased)};
}

}  // namespace

Result<PullResult> checkout_remote(const LockedRepo& locked, const CheckoutRemoteRequest& req) {
  const std::string& path = locked.folder;
  const RepositoryPtr& repo = locked.handle;
  if (auto idle = require_idle(repo.get()); !idle) return std::unexpected(std::move(idle.error()));
  const std::string remote_ref = "refs/remotes/" + req.remote + "/" + req.name;
  if (auto checked = refs::check_revision(remote_ref); !checked) return std::unexpected(std::move(checked.error()));
  ReferencePtr remote;
  const int remote_found = git_reference_lookup(out(remote), repo.get(), remote_ref.c_str());
  if (remote_found == GIT_ENOTFOUND) return std::unexpected(CommandError::refused(ErrorCode::noSuchRemoteBranch));
  if (remote_found != 0) return std::unexpected(library_failure());
  auto remote_id = peel_ref(remote.get());
  if (!remote_id) return std::unexpected(std::move(remote_id.error()));
  auto branch = local_branch_ref(req.name);
  if (!branch) return std::unexpected(std::move(branch.error()));
  ReferencePtr local;
  const int local_found = git_reference_lookup(out(local), repo.get(), branch->c_str());
  // A missing local branch is an expected answer, handled below; other lookup failures end the
  // request.
  if (local_found != 0 && local_found != GIT_ENOTFOUND) return std::unexpected(library_failure());
  const std::filesystem::path git_folder = repo::git_dir(repo.get());

  if (local_found == GIT_ENOTFOUND) {
    auto kept = run_with_autostash(path, req.stash, "checkout", [&] {
      return switch_create_tracking(path, req.name, remote_ref, *branch);
    });
    if (!kept) return std::unexpected(std::move(kept.error()));
    // A branch just created from the remote ref has nothing left to bring in, so it reports
    // `upToDate`.
    return pull_result(path, std::move(*kept), PullOutcome::of(PullOutcomeKind::upToDate));
  }
  auto tracks = tracks_remote(path, *branch, remote_ref);
  if (!tracks) return std::unexpected(std::move(tracks.error()));
  // A branch of that name with another upstream, or none, is left alone.
  if (!*tracks) return std::unexpected(CommandError(ErrorKind::branchExists));
  // Comes ahead of update_branch, whose steps may move the branch.
  if (auto free = squash::ensure_branch_free(repo.get(), *branch); !free) return std::unexpected(std::move(free.error()));
  auto local_id = peel_ref(local.get());
  if (!local_id) return std::unexpected(std::move(local_id.error()));
  auto head = head_branch_ref(repo.get());
  if (!head) return std::unexpected(std::move(head.error()));
  // The values follow the field order of Placed. A detached HEAD makes `current` false, and the
  // remote commit is fixed as an id, so the steps act on the commit that was compared.
  Placed placed{path, req.name, *branch, remote_id->hex(), *head && same_name(*branch, std::move(**head)), req.stash};
  auto outcome = update_branch(repo.get(), placed, *local_id, *remote_id, remote_ref, req.mode, git_folder);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // A rebase stopped on conflicts arrives here as a success too, with `stopped` as its kind.
  return pull_result(path, std::move(outcome->first), outcome->second);
}

}  // namespace vorn::git::ops
