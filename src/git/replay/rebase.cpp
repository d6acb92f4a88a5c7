/*
 * Replays a branch's own commits onto another revision while that branch is not checked out, then
 * moves the ref. rebase_branch does the long part, listing, replaying and writing, without the
 * repository's lock; move_branch takes the lock and repeats the work tree check just before the
 * move. When AI merged any file the branch is not moved: the answer is a review holding the new
 * and the old tip, and finish_rebase makes the move later from those two ids. Cases that cannot be
 * done this way return needsCheckout with a reason instead of an error.
 */
#include "git/replay/rebase.hpp"

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/text.hpp"
#include "git/branch/rebase.hpp"
#include "git/commit/write_commit.hpp"
#include "git/ancestry/ancestry.hpp"
#include "git/ops/ops.hpp"
#include "git/refs/refs.hpp"
#include "git/run/cli.hpp"
#include "git/run/net_run.hpp"
#include "git/squash/check.hpp"
#include "git/squash/lookups.hpp"
#include "git/squash/texts.hpp"
#include "git/squash/write.hpp"
#include "git/store/locked.hpp"

namespace vorn::git::squash {

namespace {

using Kind = RebaseOutcome::Kind;
using Reason = NeedsCheckoutReason::Kind;

constexpr std::string_view heads = "refs/heads/";


RebaseOutcome needs_checkout(NeedsCheckoutReason reason) {
  RebaseOutcome out;
  out.kind = Kind::needsCheckout;
  out.reason = std::move(reason);
  return out;
}

// Leaves `kind` at its default; rebase_branch sets it to review afterwards when AI merges have to
// be looked at.
RebaseOutcome rebased(std::string head, std::uint32_t picked, std::uint32_t dropped) {
  RebaseOutcome out;
  out.head = std::move(head);
  out.picked = picked;
  out.dropped = dropped;
  return out;
}

// A replay step that gave no tree stops the rebase with its reason.
RebaseOutcome stop_outcome(ReplayStep&& step) {
  NeedsCheckoutReason reason;
  reason.commit = std::move(step.commit);
  if (step.kind == ReplayStep::Kind::conflict) {
    reason.kind = Reason::conflict;
    reason.summary = std::move(step.summary);
    reason.files = std::move(step.files);
  } else {
    reason.kind = Reason::aiUnsupported;
    reason.file = std::move(step.file);
  }
  return needs_checkout(std::move(reason));
}

// git's pre-rebase hook with the upstream and the branch, run as part of the
// registration so that a cancel stops it.
Status run_pre_rebase_hook(const NetRegistration& registration, const std::filesystem::path& path,
                           std::string_view onto, std::string_view branch) {
  net_run::NetRunRequest run;
  run.folder = path;
  // `branch` must start with refs/heads/, which rebase_branch has checked before; refs/heads/topic
  // is passed to the hook as topic. With --ignore-missing a repository without this hook goes on
  // as if it had succeeded.
  run.args = {"hook", "run", "--ignore-missing", "pre-rebase", "--", std::string(onto),
              std::string(branch.substr(heads.size()))};
  auto ran = net_run::run(registration, std::move(run));
  if (!ran) return std::unexpected(std::move(ran.error()));
  // Any status but zero is the hook's veto, and what it printed on both streams becomes the
  // error's text.
  if (ran->status != 0)
    return std::unexpected(CommandError::hook_failed(
        write_commit::hook_failure_output(text::utf8_lossy(ran->out), text::utf8_lossy(ran->err))));
  return {};
}

// The branch moves from old to the new tip under the repository's lock, after the
// cancel flag and the work trees were looked at once more.
Status move_branch(RepoTicket& repo, const NetRegistration& registration, const std::string& branch,
                   const std::string& tip, const std::string& old, const std::string& message) {
  // The lock comes before the open, so that the work trees are looked at while the lock is held.
  // The cancel flag is read after the wait for the lock, the last point at which a cancel still
  // stops the move.
  if (auto locked = repo.lock(); !locked) return locked;
  if (registration.cancelled()) return std::unexpected(CommandError(ErrorKind::cancelled));
  if (auto opened = repo.open(); !opened) return opened;
  if (auto free = ensure_branch_not_checked_out(repo.get(), branch); !free) return free;
  return move_ref(repo.folder(), branch, tip, old, message);
}

}  // namespace

void from_json(const nlohmann::json& value, RebaseBranchRequest& request) {
  using fields::or_throw;
  // The reads below go by position in this key list, so a key added or moved here shifts them.
  auto f = or_throw(fields::Record::read(value, {"branch", "onto", "ai"}, "a request object"));
  request.branch = or_throw(f.string(0));
  request.onto = or_throw(f.string(1));
  request.ai = or_throw(f.boolean(2));
}

void from_json(const nlohmann::json& value, FinishRebaseRequest& request) {
  using fields::or_throw;
  auto f = or_throw(fields::Record::read(value, {"branch", "head", "old"}, "a request object"));
  request.branch = or_throw(f.string(0));
  request.head = or_throw(f.string(1));
  request.old = or_throw(f.string(2));
}

void to_json(nlohmann::ordered_json& j, const RebaseOutcome& outcome) {
  j = nlohmann::ordered_json::object();
  switch (outcome.kind) {
    case Kind::rebased:
      j["kind"] = "rebased";
      j["head"] = outcome.head;
      j["picked"] = outcome.picked;
      j["dropped"] = outcome.dropped;
      break;
    case Kind::review:
      j["kind"] = "review";
      j["head"] = outcome.head;
      j["old"] = outcome.old;
      j["picked"] = outcome.picked;
      j["dropped"] = outcome.dropped;
      j["aiMerged"] = outcome.ai_merged;
      break;
    case Kind::needsCheckout: {
      // Indexed by the enum's value, so the order must match NeedsCheckoutReason::Kind.
      static constexpr std::string_view names[] = {"conflict", "oldGit", "tooMany", "aiUnsupported"};
      const NeedsCheckoutReason& reason = outcome.reason;
      nlohmann::ordered_json r = nlohmann::ordered_json::object();
      r["kind"] = names[static_cast<std::size_t>(reason.kind)];
      switch (reason.kind) {
        case Reason::conflict:
          r["commit"] = reason.commit;
          r["summary"] = reason.summary;
          r["files"] = reason.files;
          break;
        case Reason::oldGit: break;
        case Reason::tooMany: r["count"] = reason.count; break;
        case Reason::aiUnsupported:
          r["commit"] = reason.commit;
          r["file"] = reason.file;
          break;
      }
      j["kind"] = "needsCheckout";
      j["reason"] = std::move(r);
      break;
    }
  }
}

// Makes the name used in the ref move's message. refs/heads/topic gives topic,
// refs/remotes/origin/main gives origin/main, and a full commit id is cut to its first seven
// digits.
std::string short_name(std::string_view name) {
  if (name.size() > 10 && name.starts_with("refs/heads/")) return std::string(name.substr(11));
  if (name.size() >= 13 && name.starts_with("refs/remotes/")) return std::string(name.substr(13));
  if (name.size() >= 10 && name.starts_with("refs/tags/")) return std::string(name.substr(10));
  // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would split that
  // character, and the name is kept whole. In "abcdefé" the é takes bytes 6 and 7, so nothing is
  // cut.
  if (name.size() > 7 && (static_cast<unsigned char>(name[7]) & 0xC0) != 0x80) return std::string(name.substr(0, 7));
  return std::string(name);
}

std::vector<ObjectId> foreign_encoded_ids(const std::vector<std::pair<ObjectId, CommitRecord>>& records) {
  std::vector<ObjectId> out;
  for (const auto& [id, record] : records)
    if (is_foreign_encoded(record)) out.push_back(id);
  return out;
}

Result<RebaseOutcome> rebase_branch(RepoTicket& repo, NetOps& net, const RebaseBranchRequest& request,
                                    const ProgressSink& progress, const ResolverFactory& make_resolver) {
  const std::filesystem::path path = repo.folder();
  std::unique_ptr<MergeResolver> resolver;
  if (request.ai) {
    auto made = make_resolver(request.onto, request.branch);
    if (!made) return std::unexpected(std::move(made.error()));
    resolver = std::move(*made);
  }
  if (auto valid = ops::check_local_branch_ref(request.branch); !valid) return std::unexpected(std::move(valid.error()));
  if (auto valid = refs::check_revision(request.branch); !valid) return std::unexpected(std::move(valid.error()));
  if (auto valid = refs::check_revision(request.onto); !valid) return std::unexpected(std::move(valid.error()));
  // Opened without the lock, as the replay can take long. The checks that follow are therefore
  // only a first look, and move_branch repeats the one on work trees.
  if (auto opened = repo.open(); !opened) return std::unexpected(std::move(opened.error()));
  if (auto idle = ops::require_idle(repo.get()); !idle) return std::unexpected(std::move(idle.error()));
  if (auto free = ensure_branch_not_checked_out(repo.get(), request.branch); !free)
    return std::unexpected(std::move(free.error()));
  // Both names are turned into ids once and the replay uses only these, so a ref that moves
  // meanwhile does not change what is replayed.
  auto old = ops::resolve_commit(repo.get(), request.branch);
  if (!old) return std::unexpected(std::move(old.error()));
  auto onto = ops::resolve_commit(repo.get(), request.onto);
  if (!onto) return std::unexpected(std::move(onto.error()));

  auto new_enough = git_is_new_enough();
  if (!new_enough) return std::unexpected(std::move(new_enough.error()));
  if (!*new_enough) return needs_checkout(NeedsCheckoutReason{.kind = Reason::oldGit});

  auto canonical = canonical_repo_path(path.string());
  if (!canonical) return std::unexpected(CommandError::not_a_repo(path.string()));
  auto registration = net.begin(OpKey::rebase(std::move(*canonical)));
  if (!registration) return std::unexpected(std::move(registration.error()));

  auto based = ops::is_ancestor(repo.get(), *onto, *old);
  if (!based) return std::unexpected(std::move(based.error()));
  // The branch already contains `onto`, so there is nothing to replay. The old tip is returned
  // with zero counts, and neither the hook nor the ref move runs.
  if (*based) return rebased(old->hex(), 0, 0);

  if (auto hook = run_pre_rebase_hook(*registration, path, request.onto, request.branch); !hook)
    return std::unexpected(std::move(hook.error()));

  // Of the commits on either side, --right-only keeps the branch's, and --cherry-pick leaves out
  // those whose patch `onto` already has. If the branch has A and B and `onto` carries a copy of
  // A, only B is listed, and A is not counted as dropped. --reverse with --topo-order puts parents
  // before children.
  auto listing = cli::collect({.folder = path,
                               .args = {"rev-list", "--reverse", "--topo-order", "--right-only", "--cherry-pick",
                                        "--no-merges", onto->hex() + "..." + old->hex()},
                               .failure = cli::exit_failure,
                               .text = true});
  if (!listing) return std::unexpected(std::move(listing.error()));
  auto ids = parse_rev_list(listing->out);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // Exactly rebase_limit commits still pass. The count reported is the length of the whole list,
  // not the excess.
  if (ids->size() > rebase_limit)
    return needs_checkout(NeedsCheckoutReason{.kind = Reason::tooMany, .count = saturating_count(ids->size())});

  auto records = read_commits(repo.get(), *ids);
  if (!records) return std::unexpected(std::move(records.error()));
  auto texts = read_commit_texts(path, foreign_encoded_ids(*records));
  if (!texts) return std::unexpected(std::move(texts.error()));
  apply_commit_texts(*records, *texts);
  auto sign = signing_wanted(path);
  if (!sign) return std::unexpected(std::move(sign.error()));
  auto committer = committer_ident(path);
  if (!committer) return std::unexpected(std::move(committer.error()));
  auto onto_record = read_commit(repo.get(), *onto);
  if (!onto_record) return std::unexpected(std::move(onto_record.error()));

  // These two describe the same commit and must change together. With an empty list the loop does
  // not run, and the branch simply moves to `onto` with nothing picked.
  ObjectId tip = *onto;
  ObjectId tip_tree = onto_record->tree;
  std::uint32_t picked = 0;
  std::uint32_t dropped = 0;
  std::vector<AiMergedFile> ai_merged;
  ReplayContext context{repo.get(), path, &*registration, progress, resolver.get(), saturating_count(records->size()), 0};
  // Stands in as the base of a root commit, so that everything in a root counts as its change.
  const ObjectId empty = *parse_sha(empty_tree);
  for (auto& [id, record] : *records) {
    if (registration->cancelled()) return std::unexpected(CommandError(ErrorKind::cancelled));
    ObjectId base_tree = empty;
    if (!record.parents.empty()) {
      auto parent = read_commit(repo.get(), record.parents.front());
      if (!parent) return std::unexpected(std::move(parent.error()));
      base_tree = parent->tree;
    }
    auto step = replay_commit(context, id, record, tip);
    if (!step) return std::unexpected(std::move(step.error()));
    if (step->kind != ReplayStep::Kind::replayed) return stop_outcome(std::move(*step));
    const std::string summary = commit_summary(record);
    // Nothing was left of a commit that did change something, so its content is already in the new
    // tip. One that was empty to begin with has record.tree equal to base_tree and is picked. For
    // a dropped commit the AI entries name the current tip, as there is no copy to name.
    if (step->tree == tip_tree && record.tree != base_tree) {
      ++dropped;
      ai_merged_entries(id.hex(), summary, step->ai_merged, tip, true, ai_merged);
      continue;
    }
    CommitRecord copy = record;
    copy.tree = step->tree;
    // One parent is enough, because --no-merges kept merge commits out of the list.
    copy.parents = {tip};
    auto written = write_commit(repo.get(), path, copy, *committer, *sign);
    if (!written) return std::unexpected(std::move(written.error()));
    ++picked;
    ai_merged_entries(id.hex(), summary, step->ai_merged, *written, false, ai_merged);
    tip = *written;
    tip_tree = step->tree;
  }

  // The new commits are written but no ref points to them yet. The caller needs both `head` and
  // `old` from this answer for finish_rebase.
  if (!ai_merged.empty()) {
    if (registration->cancelled()) return std::unexpected(CommandError(ErrorKind::cancelled));
    RebaseOutcome out = rebased(tip.hex(), picked, dropped);
    out.kind = Kind::review;
    out.old = old->hex();
    out.ai_merged = std::move(ai_merged);
    return out;
  }
  // Ends the unlocked view of the repository; move_branch opens it afresh once it holds the lock.
  repo.close();
  const std::string message = "vorn: rebase onto " + short_name(request.onto);
  if (auto moved = move_branch(repo, *registration, request.branch, tip.hex(), old->hex(), message); !moved)
    return std::unexpected(std::move(moved.error()));
  return rebased(tip.hex(), picked, dropped);
}

Status finish_rebase(RepoTicket& repo, const FinishRebaseRequest& request) {
  const std::filesystem::path path = repo.folder();
  if (auto valid = ops::check_local_branch_ref(request.branch); !valid) return valid;
  // Both must be proper ids before either is used, as `head` becomes part of a git argument below.
  for (const std::string* id : {&request.head, &request.old})
    if (auto parsed = parse_sha(*id); !parsed) return std::unexpected(std::move(parsed.error()));
  // Opened only to refuse a folder that is no repository before git runs in it.
  if (auto opened = repo.open(); !opened) return opened;
  repo.close();
  // Without ^{commit}, rev-parse would accept a full id even if no such object exists; with it,
  // the id must lead to a commit, so a blob's id is refused too. Any exit status is accepted here
  // so that a failure can be answered as noSuchCommit.
  auto verified = cli::collect({.folder = path,
                                .args = {"rev-parse", "--verify", "-q", request.head + "^{commit}"},
                                .input = "",
                                .accepted = {.any = true}});
  if (!verified) return std::unexpected(std::move(verified.error()));
  if (verified->status != 0) return std::unexpected(CommandError::refused(ErrorCode::noSuchCommit));
  // The review may have taken a long time, so the branch could have been checked out since. That
  // is tested again under the lock, and `old` goes into the move as the tip that was replayed
  // from.
  if (auto locked = repo.lock(); !locked) return locked;
  if (auto opened = repo.open(); !opened) return opened;
  if (auto free = ensure_branch_not_checked_out(repo.get(), request.branch); !free) return free;
  return move_ref(path, request.branch, request.head, request.old, "vorn: rebase (reviewed)");
}

}  // namespace vorn::git::squash
