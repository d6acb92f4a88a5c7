/*
 * Brings the current branch up to its upstream, choosing between doing nothing, fast-forward,
 * reset, merge, rebase and asking the user. Positions are read in-process first; the merge base
 * settles the simple cases, and the fork point then tells whether the upstream was rewritten. The
 * checks in pull run from cheapest to most specific, and later ones rely on the earlier ones
 * having returned. Each command that changes the work tree goes through run_with_autostash, whose
 * optional text is carried into the result.
 */
#include "git/sync/pull.hpp"

#include <git2.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "git/ancestry/ancestry.hpp"
#include "git/commit/autostash.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/branch/merge_run.hpp"
#include "git/store/repo.hpp"
#include "base/fields.hpp"
#include "git/remotes/upstream.hpp"
#include "git/status/status.hpp"

namespace vorn::git::ops {

namespace {

constexpr std::string_view pull_label = "pull";

// Throws because from_json returns nothing and has no other way to report a bad value; the match
// is case-sensitive.
PullMode mode_from_name(const std::string& name) {
  if (name == "fastForward") return PullMode::fastForward;
  if (name == "merge") return PullMode::merge;
  if (name == "rebase") return PullMode::rebase;
  throw std::invalid_argument(fields::unknown_variant(name, "one of `fastForward`, `merge`, `rebase`"));
}

// Where the branch and its upstream stand, read in-process.
struct Positions {
  std::string upstream_ref;  // UP
  ObjectId head;             // H
  ObjectId upstream;         // U
};

// Fails with a separate error for a detached HEAD, a branch without an upstream, and an upstream
// whose ref is missing, in that order.
Result<Positions> read_positions(git_repository* repo, const std::string& path) {
  ReferencePtr head;
  if (git_reference_lookup(out(head), repo, "HEAD") != 0) return std::unexpected(library_failure());
  // The lookup does not follow HEAD, so a symbolic reference means a branch is checked out, even
  // one without commits; that case fails later, when HEAD is resolved to an id.
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC)
    return std::unexpected(CommandError::refused(ErrorCode::headDetached));
  const std::string branch = git_reference_symbolic_target(head.get());
  auto record = squash::upstream_of(path, branch);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record) return std::unexpected(CommandError::refused(ErrorCode::noUpstream));

  Positions at;
  at.upstream_ref = (*record)->upstream;
  ReferencePtr upstream;
  const int found = git_reference_lookup(out(upstream), repo, at.upstream_ref.c_str());
  // The branch still has an upstream on record but the ref does not exist, as after a pruning
  // fetch.
  if (found == GIT_ENOTFOUND) return std::unexpected(CommandError(ErrorKind::upstreamGone));
  if (found != 0) return std::unexpected(library_failure());
  ObjectPtr commit;
  if (git_reference_peel(out(commit), upstream.get(), GIT_OBJECT_COMMIT) != 0) return std::unexpected(library_failure());
  at.upstream = from_git(*git_object_id(commit.get()));
  git_oid head_id;
  if (git_reference_name_to_id(&head_id, repo, "HEAD") != 0) return std::unexpected(library_failure());
  at.head = from_git(head_id);
  return at;
}

}  // namespace

void from_json(const nlohmann::json& value, PullRequest& request) {
  using fields::or_throw;
  auto f = or_throw(fields::Record::read(value, {"mode", "stash", "allowRewritten"}, "a pull request object"));
  // The indexes follow the order of the names given to Record::read, so the two must change
  // together.
  request = {mode_from_name(or_throw(f.string(0))), or_throw(f.boolean(1)), or_throw(f.boolean(2))};
}

// Takes the commit id, not the ref name, so what is merged is the commit the decision was based
// on, even if the ref moves meanwhile. "--no-autostash" overrides the user's git configuration,
// leaving stashing to run_with_autostash.
Result<std::optional<std::string>> ff_merge(const std::filesystem::path& folder, bool stash, const std::string& upstream_hex) {
  return run_with_autostash(folder, stash, pull_label, [&]() {
    return cli::succeeded(cli::collect({.folder = folder,
                                        .args = {"merge", "--ff-only", "--no-autostash", "--", upstream_hex},
                                        .input = "",
                                        .failure = cli::worktree_failure}));
  });
}

// With "--keep" git refuses the reset when a file with local changes differs between HEAD and the
// target, instead of overwriting it.
Result<std::optional<std::string>> reset_keep(const std::filesystem::path& folder, bool stash,
                                              const std::string& upstream_hex) {
  return run_with_autostash(folder, stash, pull_label, [&]() {
    return cli::succeeded(cli::collect({.folder = folder,
                                        .args = {"reset", "-q", "--keep", upstream_hex},
                                        .input = "",
                                        .failure = cli::worktree_failure}));
  });
}

// Runs the rebase as well as the merge; `args` decides which.
Result<std::optional<std::string>> merge_commit(const std::filesystem::path& folder, bool stash,
                                                const std::filesystem::path& git_folder, const cli::Args& args) {
  return run_with_autostash(folder, stash, pull_label, [&]() { return run_merge_like(folder, git_folder, args); });
}

Result<PullResult> pull(const LockedRepo& locked, const PullRequest& request) {
  const std::string& path = locked.folder;
  const RepositoryPtr& repo = locked.handle;
  if (auto idle = require_idle(repo.get()); !idle) return std::unexpected(std::move(idle.error()));
  auto at = read_positions(repo.get(), path);
  if (!at) return std::unexpected(std::move(at.error()));
  if (at->head == at->upstream) return pull_result(path, std::nullopt, PullOutcome::of(PullOutcomeKind::upToDate));

  auto base = merge_base(repo.get(), at->head, at->upstream);
  if (!base) return std::unexpected(std::move(base.error()));
  const std::string upstream_hex = at->upstream.hex();
  auto finish = [&](Result<std::optional<std::string>> kept, PullOutcomeKind kind) -> Result<PullResult> {
    if (!kept) return std::unexpected(std::move(kept.error()));
    return pull_result(path, std::move(*kept), PullOutcome::of(kind));
  };
  // HEAD is an ancestor of the upstream, so the branch has nothing of its own and is
  // fast-forwarded whatever mode was asked for.
  if (*base == at->head) return finish(ff_merge(path, request.stash, upstream_hex), PullOutcomeKind::fastForwarded);

  auto fork = fork_point(path, at->upstream_ref, "HEAD");
  if (!fork) return std::unexpected(std::move(fork.error()));
  bool rewritten = false;
  if (*fork) {
    auto contained = is_ancestor(repo.get(), **fork, at->upstream);
    if (!contained) return std::unexpected(std::move(contained.error()));
    // If the upstream went from A-B-C to A-B-X while the branch holds A-B-C-D, the fork point is
    // C. C is not an ancestor of X, so the upstream was rewritten. Without a fork point it counts
    // as not rewritten.
    rewritten = !*contained;
  }
  const bool contained = *base == at->upstream;
  // Containing the upstream is not enough after a rewrite: if it was moved back from C to B and
  // HEAD is C, the branch still holds the dropped C and goes on to the reset below.
  if (contained && !rewritten) return pull_result(path, std::nullopt, PullOutcome::of(PullOutcomeKind::upToDate));

  // Fast-forward mode asks whenever this point is reached, merge mode asks for a rewritten
  // upstream not yet allowed, and rebase mode does not ask.
  const bool ask = request.mode == PullMode::fastForward ||
                   (request.mode == PullMode::merge && rewritten && !request.allow_rewritten);
  if (ask || rewritten) {
    std::optional<std::string> exclude;
    // Leaves out the old upstream commits, so in the example above `ahead` is 1, for D, and not 2.
    if (rewritten) exclude = (*fork)->hex();
    auto counts = ahead_behind(path, upstream_hex, "HEAD", exclude);
    if (!counts) return std::unexpected(std::move(counts.error()));
    // The branch holds nothing but commits the upstream dropped, so it can move to the new
    // upstream. This comes before the question, as there is nothing to choose.
    if (rewritten && counts->ahead == 0)
      return finish(reset_keep(path, request.stash, upstream_hex), PullOutcomeKind::reset);
    if (ask)
      return pull_result(path, std::nullopt, PullOutcome::needs_choice(rewritten, counts->ahead, counts->behind));
  }

  cli::Args args;
  PullOutcomeKind kind = PullOutcomeKind::rebased;
  if (request.mode == PullMode::rebase) {
    args = {"rebase", "--no-autostash"};
    // Replays just what follows the fork point, D in the example; a plain rebase could bring the
    // dropped C back.
    if (rewritten) args.insert(args.end(), {"--onto", upstream_hex, "--", (*fork)->hex()});
    else args.insert(args.end(), {"--", upstream_hex});
  } else {
    // Reached just for an allowed merge with a rewritten upstream: its commit is already in HEAD,
    // so a merge would have nothing to add.
    if (contained) return pull_result(path, std::nullopt, PullOutcome::of(PullOutcomeKind::upToDate));
    auto message = merge_message(path, at->upstream_ref, at->upstream);
    if (!message) return std::unexpected(std::move(message.error()));
    args = merge_args(*message, upstream_hex);
    kind = PullOutcomeKind::merged;
  }
  const std::filesystem::path git_folder = repo::git_dir(repo.get());
  auto kept = merge_commit(path, request.stash, git_folder, args);
  if (!kept) return std::unexpected(std::move(kept.error()));
  // A run that stopped midway, for example on conflicts, is a successful result of its own kind,
  // not an error.
  if (status::operation_in_progress(git_folder)) kind = PullOutcomeKind::stopped;
  return pull_result(path, std::move(*kept), PullOutcome::of(kind));
}

}  // namespace vorn::git::ops
