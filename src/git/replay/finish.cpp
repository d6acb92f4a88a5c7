/*
 * Completes a squash: it rewrites the squashed commit with the final message, rebuilds the commits
 * above it and moves the branch to the new tip. finish_squash() first checks the request against
 * the repository and gathers git's answers in parallel, then writes the new commits, and only
 * after that takes the lock. verify_branch() runs both before this work and again under the lock,
 * because the branch may move in between. For a checked-out branch the index and files are brought
 * to the new tree inside the ref transaction; any other branch has only its ref moved.
 */
#include "git/replay/finish.hpp"

#include <git2.h>

#include <future>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/text.hpp"
#include "git/ops/branch_free.hpp"
#include "git/ops/index_refresh.hpp"
#include "git/ops/message.hpp"
#include "git/ops/ops.hpp"
#include "git/refs/refs.hpp"
#include "git/remotes/upstream.hpp"
#include "git/run/cli.hpp"
#include "git/squash/lookups.hpp"
#include "git/replay/ref_transaction.hpp"
#include "git/squash/write.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/store/locked.hpp"

namespace vorn::git::squash {

namespace {

// A squash rewrites at most this many commits above its landing.
constexpr std::size_t above_limit = 300;


}  // namespace

void from_json(const nlohmann::json& value, FinishSquashRequest& request) {
  using fields::or_throw;
  // The numbers passed to f below are positions in this list, so a field inserted or moved here
  // shifts the ones after it. Errors are thrown because this conversion has no return value to
  // carry them.
  auto f = or_throw(fields::Record::read(
      value, {"branch", "old", "head", "squashed", "landing", "message", "allowPushed", "checkedOut"},
      "a request object"));
  request.branch = or_throw(f.string(0));
  request.old = or_throw(f.string(1));
  request.head = or_throw(f.string(2));
  request.squashed = or_throw(f.string(3));
  request.landing = or_throw(f.string(4));
  request.message = or_throw(f.string(5));
  request.allow_pushed = or_throw(f.boolean(6));
  request.checked_out = or_throw(f.boolean(7));
}

void to_json(nlohmann::ordered_json& j, const FinishSquashResult& result) {
  j = nlohmann::ordered_json{{"head", result.head},
                             {"squashed", result.squashed},
                             {"rewritten", result.rewritten},
                             {"pushed", pushed_json(result.pushed)}};
}

// Confirms that the branch still stands at `tip` and returns its full ref name, which
// finish_squash() then updates. The caller's `checked_out` must agree with HEAD, since it decides
// whether files are touched.
Result<std::string> verify_branch(git_repository* repo, std::string_view branch, const ObjectId& tip,
                                  bool checked_out) {
  if (auto idle = ops::require_idle(repo); !idle) return std::unexpected(std::move(idle.error()));
  ReferencePtr head;
  if (git_reference_lookup(out(head), repo, "HEAD") != 0) return std::unexpected(library_failure());
  // The lookup returns HEAD itself without following it, so a direct reference here means a
  // detached HEAD.
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC)
    return std::unexpected(CommandError::refused(ErrorCode::headDetached));
  const std::string head_ref = git_reference_symbolic_target(head.get());
  const bool is_head = short_ref_name(head_ref) == branch;
  // Disagreement counts either way: HEAD has left the branch, or has since switched to it.
  if (is_head != checked_out) return std::unexpected(CommandError::refused(ErrorCode::branchMoved));
  if (checked_out) {
    git_oid id;
    const int rc = git_reference_name_to_id(&id, repo, "HEAD");
    // HEAD may name a branch that has no commit yet; resolving it then finds nothing.
    if (rc == GIT_ENOTFOUND) return std::unexpected(CommandError::refused(ErrorCode::headUnborn));
    if (rc != 0) return std::unexpected(library_failure());
    if (from_git(id) != tip) return std::unexpected(CommandError::refused(ErrorCode::branchMoved));
    return head_ref;
  }
  const std::string full = "refs/heads/" + std::string(branch);
  if (auto valid = refs::check_revision(full); !valid) return std::unexpected(std::move(valid.error()));
  ReferencePtr ref;
  const int rc = git_reference_lookup(out(ref), repo, full.c_str());
  if (rc == GIT_ENOTFOUND) return std::unexpected(CommandError::refused(ErrorCode::branchMoved));
  if (rc != 0) return std::unexpected(library_failure());
  // The type is tested first because a symbolic reference has no target id, and
  // git_reference_target() returns null for it.
  if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT || from_git(*git_reference_target(ref.get())) != tip)
    return std::unexpected(CommandError::refused(ErrorCode::branchMoved));
  if (auto free = ensure_branch_free(repo, full); !free) return std::unexpected(std::move(free.error()));
  return std::string(git_reference_name(ref.get()));
}

Result<FinishSquashResult> finish_squash(RepoTicket& repo, const FinishSquashRequest& request) {
  const std::filesystem::path path = repo.folder();
  // The cleaned text is what gets checked and, later, written into the commit.
  const std::string message = clean_message(request.message);
  if (auto checked = message::check(message); !checked) return std::unexpected(std::move(checked.error()));
  auto old = parse_sha(request.old);
  auto head = parse_sha(request.head);
  auto squashed_id = parse_sha(request.squashed);
  auto landing_id = parse_sha(request.landing);
  if (!old || !head || !squashed_id || !landing_id) return std::unexpected(CommandError::refused(ErrorCode::malformedSha));

  if (auto opened = repo.open(); !opened) return std::unexpected(std::move(opened.error()));
  auto full_ref = verify_branch(repo.get(), request.branch, *old, request.checked_out);
  if (!full_ref) return std::unexpected(std::move(full_ref.error()));

  // What git is asked below depends only on the request and the branch: the runs go at
  // once, and their answers are taken in this order, so the first failure is the same.
  auto on_branch_run = std::async(std::launch::async, [&] { return is_ancestor(path, request.landing, request.old); });
  // Lists the first-parent commits above the squashed one, oldest first, which is the order the
  // rewrite needs. Asking for one more than the limit shows that there are too many without
  // listing them all.
  auto listing_run = std::async(std::launch::async, [&] {
    return cli::collect({.folder = path,
                         .args = {"rev-list", "--first-parent", "--reverse",
                                  "--max-count=" + std::to_string(above_limit + 1), request.squashed + ".." + request.head},
                         .failure = cli::exit_failure,
                         .text = true});
  });
  auto upstream_run = std::async(std::launch::async, [&] { return upstream_of(path, *full_ref); });
  auto sign_run = std::async(std::launch::async, [&] { return signing_wanted(path); });
  auto committer_run = std::async(std::launch::async, [&] { return committer_ident(path); });

  // Futures from std::async wait in their destructors, so an early return below still waits for
  // the remaining runs. The locals they capture by reference are declared before them and
  // therefore outlive them.
  auto on_branch = on_branch_run.get();
  if (!on_branch) return std::unexpected(std::move(on_branch.error()));
  if (!*on_branch) return std::unexpected(CommandError::refused(ErrorCode::notOnCurrentBranch));

  auto landing = read_commit(repo.get(), *landing_id);
  if (!landing) return std::unexpected(std::move(landing.error()));
  auto squashed = read_commit(repo.get(), *squashed_id);
  if (!squashed) return std::unexpected(std::move(squashed.error()));
  // The squashed commit has to stand in the landing's place: its parents must be exactly the
  // landing's first parent.
  if (squashed->parents != first_ids(landing->parents, 1)) return std::unexpected(CommandError::refused(ErrorCode::squashBlocked));

  auto listing = listing_run.get();
  if (!listing) return std::unexpected(std::move(listing.error()));
  auto above_ids = parse_rev_list(listing->out);
  if (!above_ids) return std::unexpected(std::move(above_ids.error()));
  // 300 commits pass; a 301st in the list means the limit is exceeded.
  if (above_ids->size() > above_limit) return std::unexpected(CommandError::refused(ErrorCode::tooManyToRewrite));
  auto above = read_commits(repo.get(), *above_ids);
  if (!above) return std::unexpected(std::move(above.error()));
  // Walks up from the squashed commit, requiring each first parent to be the commit before it, and
  // must end at the request's head. With nothing above, head has to be the squashed commit itself.
  ObjectId prev = *squashed_id;
  for (const auto& [id, record] : *above) {
    if (record.parents.empty() || record.parents.front() != prev)
      return std::unexpected(CommandError::refused(ErrorCode::squashBlocked));
    prev = id;
  }
  if (prev != *head) return std::unexpected(CommandError::refused(ErrorCode::squashBlocked));

  FinishSquashResult result;
  auto upstream = remote_upstream(repo.get(), upstream_run.get());
  if (!upstream) return std::unexpected(std::move(upstream.error()));
  if (*upstream) {
    // The branch counts as pushed only when its upstream already contains the landing. An upstream
    // that lags behind it loses nothing by the rewrite, so `pushed` stays unset.
    auto held = is_ancestor(path, request.landing, (*upstream)->upstream);
    if (!held) return std::unexpected(std::move(held.error()));
    if (*held) {
      ReferencePtr ref;
      if (git_reference_lookup(out(ref), repo.get(), (*upstream)->upstream.c_str()) != 0)
        return std::unexpected(library_failure());
      Handle<git_object> peeled;
      // Peeling follows symbolic references and tags, so the recorded id is that of the object
      // finally reached.
      if (git_reference_peel(out(peeled), ref.get(), GIT_OBJECT_ANY) != 0) return std::unexpected(library_failure());
      result.pushed = PushedBranch{short_ref_name(*full_ref), (*upstream)->short_name,
                                   from_git(*git_object_id(peeled.get())).hex()};
      // Refused before any commit is written. With allow_pushed the squash goes on and the result
      // reports the upstream.
      if (!request.allow_pushed) return std::unexpected(CommandError::refused(ErrorCode::rewritesPushed));
    }
  }

  auto sign = sign_run.get();
  if (!sign) return std::unexpected(std::move(sign.error()));
  auto committer = committer_run.get();
  if (!committer) return std::unexpected(std::move(committer.error()));
  auto old_commit = read_commit(repo.get(), *old);
  if (!old_commit) return std::unexpected(std::move(old_commit.error()));

  CommitRecord squashed_record = std::move(*squashed);
  // The message is all that is replaced in the record; its tree and parents stay as read.
  squashed_record.message = message;
  auto new_squashed = write_commit(repo.get(), path, squashed_record, *committer, *sign);
  if (!new_squashed) return std::unexpected(std::move(new_squashed.error()));
  result.squashed = new_squashed->hex();
  ObjectId tip = *new_squashed;
  ObjectId tip_tree = squashed_record.tree;
  // Rebuilds the chain from the bottom, since a new parent gives each commit a new id: S, A, B
  // become S', A', B', with A' on S' and B' on A'. Only the first parent changes, so a merge keeps
  // its other parents, and each commit keeps its tree. The earlier chain check guarantees that
  // front() exists.
  for (auto& [id, record] : *above) {
    record.parents.front() = tip;
    auto written = write_commit(repo.get(), path, record, *committer, *sign);
    if (!written) return std::unexpected(std::move(written.error()));
    result.rewritten.push_back(RewrittenCommit{id.hex(), written->hex()});
    tip = *written;
    tip_tree = record.tree;
  }
  result.head = tip.hex();

  // Locking waits until the commits are written, so the slow work happens outside the lock. No
  // reference has moved so far, and a failure up to here leaves the branch as it was.
  if (auto locked = repo.lock(); !locked) return std::unexpected(std::move(locked.error()));
  if (auto fresh = repo.open(); !fresh) return std::unexpected(std::move(fresh.error()));
  // Repeats the first check on the freshly opened repository, because the branch or HEAD may have
  // changed while the commits were being written.
  auto branch_ref = verify_branch(repo.get(), request.branch, *old, request.checked_out);
  if (!branch_ref) return std::unexpected(std::move(branch_ref.error()));
  const std::string ref = text::utf8_lossy(*branch_ref);

  // A branch that is not checked out has no files to bring along, so moving its ref finishes the
  // work.
  if (!request.checked_out) {
    auto transaction = RefTransaction::start(path, {RefUpdate{ref, result.head, request.old}});
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto done = std::move(*transaction).commit(); !done) return std::unexpected(std::move(done.error()));
    return result;
  }
  // Trees are compared rather than commits: when the new tip has the old tip's tree, the index and
  // files need no update.
  const bool tree_changes = tip_tree != old_commit->tree;
  if (tree_changes) {
    // read-tree takes a file with outdated stat data in the index for a changed one, so the
    // refresh has to come before it.
    if (auto refreshed = ops::refresh_index(path); !refreshed) return std::unexpected(std::move(refreshed.error()));
    if (auto clear = check_added_paths(repo.get(), path, request.old, result.head); !clear)
      return std::unexpected(std::move(clear.error()));
  }
  // Started before read-tree, so a transaction that cannot start leaves the files alone. ORIG_HEAD
  // gets the old tip, as git does for its own history-moving commands.
  auto transaction = RefTransaction::start(
      path, {RefUpdate{ref, result.head, request.old}, RefUpdate{"ORIG_HEAD", request.old, std::nullopt}});
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (tree_changes) {
    // The two-tree merge carries the index and files from the old tip to the new one, keeps local
    // changes to paths that are the same in both, and fails where it would overwrite others.
    if (auto read = cli::succeeded(cli::collect({.folder = path,
                                                 .args = {"read-tree", "-m", "-u", request.old, result.head},
                                                 .input = "",
                                                 .failure = cli::worktree_failure}));
        !read) {
      // If the abort fails too, its error is returned instead of the one from read-tree.
      if (auto aborted = std::move(*transaction).abort(); !aborted) return std::unexpected(std::move(aborted.error()));
      return std::unexpected(std::move(read.error()));
    }
  }
  // The refs move last, once the index and files hold the new tree.
  if (auto done = std::move(*transaction).commit(); !done) return std::unexpected(std::move(done.error()));
  if (tree_changes) ops::settle_index(path);
  return result;
}

}  // namespace vorn::git::squash
