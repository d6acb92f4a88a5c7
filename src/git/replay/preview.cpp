/*
 * Builds a squash as a chain of new commit objects and reports the result, leaving the branch
 * where it is. The selection is checked first, then the run is registered so that cancel_rebase
 * can reach it. The selected commits are folded into one tree that takes the landing commit's
 * place, and the other commits above the landing are copied onto it one by one. Two values carry
 * this along, the newest commit written and its tree; they must advance together, because the next
 * commit is compared with the tree and parented on the commit. Conflicts come back as a preview
 * kind, refusals and failures as errors.
 */
#include "git/replay/preview.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/squash/check.hpp"
#include "git/squash/lookups.hpp"
#include "git/replay/selection.hpp"
#include "git/squash/texts.hpp"
#include "git/squash/write.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::squash {

namespace {

using PreviewKind = SquashPreview::Kind;

CommandError cancelled() { return CommandError(ErrorKind::cancelled); }

SquashPreview early(PreviewKind kind) {
  SquashPreview out;
  out.kind = kind;
  return out;
}

// A replay step that did not give a tree ends the preview with its outcome.
SquashPreview step_outcome(ReplayStep&& step) {
  SquashPreview out;
  out.commit = std::move(step.commit);
  if (step.kind == ReplayStep::Kind::conflict) {
    out.kind = PreviewKind::conflict;
    out.summary = std::move(step.summary);
    out.files = std::move(step.files);
  } else {
    // preview hands over a step only when it is not `replayed`, so whatever is not a conflict ends
    // up here, with a single file and no summary.
    out.kind = PreviewKind::aiUnsupported;
    out.file = std::move(step.file);
  }
  return out;
}

// The author is left alone, so a rewritten commit keeps who wrote it and when, and only the
// committer becomes the current one.
void set_committer(CommitRecord& record, const CommitterIdent& committer) {
  record.committer = Signature{committer.name, committer.email, committer.time, committer.offset};
}

// The commits after the landing on the branch's first-parent line up to its tip,
// oldest first: the part of the line the check read before the landing, else git's
// listing of it.
Result<std::vector<ObjectId>> commits_above(const std::filesystem::path& path, const SquashCheck& check,
                                            const ObjectId& landing) {
  const auto at = std::ranges::find(check.line, landing.hex());
  // The list already read is usable only when it starts at the checked head and reaches down to
  // the landing; otherwise commits at one end would be lost.
  if (at != check.line.end() && !check.line.empty() && check.line.front() == check.head) {
    std::vector<ObjectId> above;
    // The list is newest first, so walking backwards from the landing gives oldest first. With {D,
    // C, B, A} and landing B, the reverse iterator starts at C and yields C, D; a landing at the
    // tip yields nothing.
    for (auto it = std::make_reverse_iterator(at); it != check.line.rend(); ++it) {
      auto id = parse_sha(*it);
      if (!id) return std::unexpected(std::move(id.error()));
      above.push_back(*id);
    }
    return above;
  }
  // `landing..head` excludes the landing itself, so this gives the same range as the walk above.
  auto listing = cli::collect({.folder = path,
                               .args = {"rev-list", "--first-parent", "--reverse", landing.hex() + ".." + check.head},
                               .failure = cli::exit_failure,
                               .text = true});
  if (!listing) return std::unexpected(std::move(listing.error()));
  return parse_rev_list(listing->out);
}

Result<ObjectId> write_object(git_repository* repo, const CommitRecord& record) {
  auto id = write_commit_object(repo, record);
  if (!id) return std::unexpected(write_error(std::move(id.error())));
  return *id;
}

}  // namespace

void from_json(const nlohmann::json& value, SquashRequest& request) {
  using fields::or_throw;
  // The numbers below are positions in this key list, so the list and the reads must be changed
  // together.
  auto f = or_throw(fields::Record::read(value, {"branch", "head", "shas", "ai"}, "a request object"));
  request.branch = or_throw(f.string(0));
  request.head = or_throw(f.string(1));
  request.shas = or_throw(f.strings(2, "a sequence of strings"));
  request.ai = or_throw(f.boolean(3));
}

void to_json(nlohmann::ordered_json& j, const SquashPreview& preview) {
  // Indexed by the enum's value, so the order must stay that of SquashPreview::Kind.
  static constexpr std::string_view names[] = {"preview", "conflict", "aiUnsupported", "mergeInTheWay", "oldGit"};
  j = nlohmann::ordered_json::object();
  j["kind"] = names[static_cast<std::size_t>(preview.kind)];
  switch (preview.kind) {
    case PreviewKind::preview: {
      j["head"] = preview.head;
      j["old"] = preview.old;
      j["squashed"] = preview.squashed;
      j["landing"] = preview.landing;
      j["rewritten"] = preview.rewritten;
      j["dropped"] = preview.dropped;
      j["copied"] = preview.copied;
      j["aiMerged"] = preview.ai_merged;
      j["filesChanged"] = preview.files_changed;
      j["defaultMessage"] = preview.default_message;
      break;
    }
    case PreviewKind::conflict:
      j["commit"] = preview.commit;
      j["summary"] = preview.summary;
      j["files"] = preview.files;
      break;
    case PreviewKind::aiUnsupported:
      j["commit"] = preview.commit;
      j["file"] = preview.file;
      break;
    case PreviewKind::mergeInTheWay: j["commit"] = preview.commit; break;
    case PreviewKind::oldGit: break;
  }
}

void apply_commit_texts(std::vector<std::pair<ObjectId, CommitRecord>>& records, const CommitTexts& texts) {
  for (auto& [id, record] : records) {
    auto found = texts.find(id);
    if (found == texts.end()) continue;
    record.author.name = found->second.name;
    record.author.email = found->second.email;
    record.message = found->second.message;
    // The message and author are UTF-8 now; a kept encoding header would make readers decode them
    // wrongly.
    record.encoding.reset();
  }
}

Result<std::vector<ObjectId>> parse_shas(const std::vector<std::string>& texts) {
  std::vector<ObjectId> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    auto id = parse_sha(text);
    if (!id) return std::unexpected(std::move(id.error()));
    out.push_back(*id);
  }
  return out;
}

std::unordered_set<ObjectId, ObjectIdHash> sha_set(const std::vector<ObjectId>& ids) {
  return {ids.begin(), ids.end()};
}

std::vector<ObjectId> above_commits(const std::vector<ObjectId>& ids,
                                    const std::unordered_set<ObjectId, ObjectIdHash>& set) {
  std::vector<ObjectId> out;
  for (const ObjectId& id : ids)
    if (!set.contains(id)) out.push_back(id);
  return out;
}

std::vector<ObjectId> foreign_encoded(const std::vector<std::pair<ObjectId, CommitRecord>>& squash,
                                      const std::vector<std::pair<ObjectId, CommitRecord>>& above) {
  std::vector<ObjectId> out;
  // Both groups go into one list, so that preview can ask git for all the texts in one call.
  for (const auto* list : {&squash, &above})
    for (const auto& [id, record] : *list)
      if (is_foreign_encoded(record)) out.push_back(id);
  return out;
}

void progress_all_done(ReplayContext& context, const ObjectId& commit) {
  // Called at the first commit that can keep its tree: without a replay there is no step to count,
  // so the progress jumps to its end.
  context.done = context.total;
  if (context.progress) context.progress(SquashProgress{context.total, context.total, commit.hex(), std::nullopt});
}

std::string default_message(const std::vector<std::pair<ObjectId, CommitRecord>>& records) {
  std::string out;
  std::size_t count = 0;
  for (const auto& [id, record] : records) {
    const std::string summary = commit_summary(record);
    const std::string_view trimmed = text::trim(summary);
    if (trimmed.empty()) continue;
    // The second summary gets an extra newline, which makes the blank line after the subject.
    // Summaries A, B and C give "A\n\n- B\n- C"; a single one stays a plain subject.
    if (count == 1) out += '\n';
    if (count >= 1) out += "\n- ";
    out += trimmed;
    ++count;
  }
  return out;
}

Result<SquashPreview> preview(NetOps& net, const std::filesystem::path& path, const SquashRequest& request,
                              const ProgressSink& progress, const ResolverFactory& make_resolver) {
  // One repository and one object database for the whole preview: the check, the
  // records, the replay and the objects written.
  auto repo = repo::open(path);
  if (!repo) return std::unexpected(std::move(repo.error()));
  // This moment's committer, asked for while the check and the records are read.
  auto committer_run = std::async(std::launch::async, [&] { return committer_ident(path); });
  auto check = check_selection(repo->get(), path, request.shas, request.branch, false);
  if (!check) {
    // A ref that is no branch gets the same answer as a head that has changed since the request
    // was made.
    if (check.error().is(ErrorCode::notABranchRef)) return std::unexpected(CommandError::refused(ErrorCode::branchMoved));
    return std::unexpected(std::move(check.error()));
  }
  // Stays null without `ai`, and the replay context then carries that null. The landing is tested
  // inside the block because it is dereferenced there, ahead of the general test further down.
  std::unique_ptr<MergeResolver> resolver;
  if (request.ai) {
    if (!check->landing) return std::unexpected(CommandError::refused(ErrorCode::squashBlocked));
    auto made = make_resolver(*check->landing, "refs/heads/" + request.branch);
    if (!made) return std::unexpected(std::move(made.error()));
    resolver = std::move(*made);
  }
  auto old_head = parse_sha(request.head);
  if (!old_head) return std::unexpected(std::move(old_head.error()));
  // The user chose the commits while looking at this head. Anything computed from another head
  // would be a preview of something they did not see, so a difference ends it here.
  if (check->head.size() != 40 || check->head != request.head || check->branch != request.branch)
    return std::unexpected(CommandError::refused(ErrorCode::branchMoved));
  if (check->shape.kind != SquashShape::Kind::inARow && check->shape.kind != SquashShape::Kind::apart)
    return std::unexpected(CommandError::refused(ErrorCode::squashBlocked));
  if (!check->landing) return std::unexpected(CommandError::refused(ErrorCode::squashBlocked));
  auto landing = parse_sha(*check->landing);
  if (!landing) return std::unexpected(std::move(landing.error()));

  auto new_enough = git_is_new_enough();
  if (!new_enough) return std::unexpected(std::move(new_enough.error()));
  // An old git is an ordinary answer of its own kind, given before the operation is registered.
  if (!*new_enough) return early(PreviewKind::oldGit);

  auto canonical = canonical_repo_path(path.string());
  if (!canonical) return std::unexpected(CommandError::not_a_repo(path.string()));
  // From here on a cancel can arrive. It takes effect only where the flag is read, so the loops
  // below look at it before each commit.
  auto registration = net.begin(OpKey::rebase(std::move(*canonical)));
  if (!registration) return std::unexpected(std::move(registration.error()));

  auto members = parse_shas(check->members);
  if (!members) return std::unexpected(std::move(members.error()));
  auto copies = parse_shas(check->copies);
  if (!copies) return std::unexpected(std::move(copies.error()));
  const auto member_set = sha_set(*members);
  // The members stand on the branch's first-parent line (newest first), and a line has
  // one order only: oldest first is theirs reversed. git orders the copies.
  auto order = order_selection(path, *copies);
  if (!order) return std::unexpected(std::move(order.error()));
  // With members {C, A}, newest first, and one copy X, the order becomes A, C, X.
  order->insert(order->begin(), members->rbegin(), members->rend());
  // The code below takes the front record as the landing and subtracts one from the size, so an
  // empty order or another first commit must stop here.
  if (order->empty() || order->front() != *landing)
    return std::unexpected(CommandError::repo_read("unexpected squash order"));

  auto line = commits_above(path, *check, *landing);
  if (!line) return std::unexpected(std::move(line.error()));
  auto squash_records = read_commits(repo->get(), *order);
  if (!squash_records) return std::unexpected(std::move(squash_records.error()));
  // Selected commits can stand between the others on this line and are taken out, since their
  // changes go into the squashed commit. From B, C, D with C selected, B and D remain.
  auto above = read_commits(repo->get(), above_commits(*line, member_set));
  if (!above) return std::unexpected(std::move(above.error()));

  auto texts = read_commit_texts(path, foreign_encoded(*squash_records, *above));
  if (!texts) return std::unexpected(std::move(texts.error()));
  // This has to come before any summary or message is taken from the records, or text in a foreign
  // encoding would end up in the default message.
  apply_commit_texts(*squash_records, *texts);
  apply_commit_texts(*above, *texts);
  auto committer = committer_run.get();
  if (!committer) return std::unexpected(std::move(committer.error()));

  // In an unbroken chain the last commit's tree already holds the changes of all the selected
  // ones, so no replay is needed to get the squashed tree.
  const bool in_row = is_first_parent_chain(*squash_records);
  ReplayContext context{repo->get(), path, &*registration, progress, resolver.get(), 0, 0};
  // The landing itself is never replayed, hence the minus one. Three selected commits that stand
  // apart with two others above give 2 + 2 = 4 steps; the same three in a row give 2.
  context.total = saturating_count((in_row ? 0 : squash_records->size() - 1) + above->size());

  SquashPreview out;
  out.old = request.head;
  out.landing = landing->hex();
  out.copied = saturating_count(copies->size());
  ObjectId tip_tree = squash_records->back().second.tree;
  if (!in_row) {
    if (registration->cancelled()) return std::unexpected(cancelled());
    ObjectId target = *landing;
    for (std::size_t i = 1; i < squash_records->size(); ++i) {
      if (i > 1 && registration->cancelled()) return std::unexpected(cancelled());
      const auto& [id, record] = (*squash_records)[i];
      auto step = replay_commit(context, id, record, target);
      if (!step) return std::unexpected(std::move(step.error()));
      if (step->kind != ReplayStep::Kind::replayed) return step_outcome(std::move(*step));
      // A replay applies onto a commit, not onto a bare tree, so each intermediate tree is wrapped
      // in a commit to serve as the next target.
      auto temporary = write_temporary_commit(repo->get(), record, step->tree);
      if (!temporary) return std::unexpected(std::move(temporary.error()));
      ai_merged_entries(id.hex(), commit_summary(record), step->ai_merged, *temporary, false, out.ai_merged);
      target = *temporary;
      tip_tree = step->tree;
    }
  }

  out.default_message = default_message(*squash_records);
  // The landing's record is the model: its author and first parent carry over, while its extra
  // headers are cleared because they belonged to the old commit.
  CommitRecord squashed = squash_records->front().second;
  squashed.tree = tip_tree;
  squashed.parents = first_ids(squashed.parents, 1);
  set_committer(squashed, *committer);
  squashed.extra_headers.clear();
  squashed.message = out.default_message.empty() ? std::string() : out.default_message + "\n";
  auto squashed_id = write_object(repo->get(), squashed);
  if (!squashed_id) return std::unexpected(std::move(squashed_id.error()));
  out.squashed = squashed_id->hex();
  ObjectId tip = *squashed_id;

  bool in_sync = false;
  for (auto& [id, record] : *above) {
    if (registration->cancelled()) return std::unexpected(cancelled());
    ObjectId parent_tree = *parse_sha(empty_tree);
    if (!record.parents.empty()) {
      auto parent = read_commit(repo->get(), record.parents.front());
      if (!parent) return std::unexpected(std::move(parent.error()));
      parent_tree = parent->tree;
    }
    ObjectId new_tree = record.tree;
    std::vector<ResolvedFile> merged_files;
    // If the old parent's tree equals the new tip's tree, the commit's own tree is already right
    // and no merge is needed. Take a line A, X, B, Y with A and B selected: X is replayed onto
    // A+B, and if that gives the tree B had, Y keeps its tree.
    if (parent_tree == tip_tree) {
      if (!in_sync) {
        progress_all_done(context, id);
        if (registration->cancelled()) return std::unexpected(cancelled());
        in_sync = true;
      }
    } else {
      // Only a merge that would need a replay is in the way; one whose tree can be kept is copied
      // below with its other parents.
      if (record.parents.size() > 1) {
        SquashPreview blocked = early(PreviewKind::mergeInTheWay);
        blocked.commit = id.hex();
        return blocked;
      }
      auto step = replay_commit(context, id, record, tip);
      if (!step) return std::unexpected(std::move(step.error()));
      if (step->kind != ReplayStep::Kind::replayed) return step_outcome(std::move(*step));
      // The commit once changed something but changes nothing on the new tip, so its content is
      // already there. A commit that was empty from the start has record.tree equal to parent_tree
      // and is kept. The tip does not move for a dropped one.
      if (step->tree == tip_tree && record.tree != parent_tree) {
        out.dropped.push_back(id.hex());
        ai_merged_entries(id.hex(), commit_summary(record), step->ai_merged, tip, true, out.ai_merged);
        continue;
      }
      new_tree = step->tree;
      merged_files = std::move(step->ai_merged);
    }
    CommitRecord copy = record;
    copy.tree = new_tree;
    // Only the first parent is replaced, so a merge keeps the other branches it joined.
    if (!copy.parents.empty()) copy.parents.front() = tip;
    set_committer(copy, *committer);
    // A signature covers the exact bytes of the old commit and could not verify for the copy.
    drop_signature_headers(copy);
    auto copy_id = write_object(repo->get(), copy);
    if (!copy_id) return std::unexpected(std::move(copy_id.error()));
    out.rewritten.push_back(RewrittenCommit{id.hex(), copy_id->hex()});
    ai_merged_entries(id.hex(), commit_summary(record), merged_files, *copy_id, false, out.ai_merged);
    tip = *copy_id;
    tip_tree = new_tree;
  }

  if (registration->cancelled()) return std::unexpected(cancelled());
  out.head = tip.hex();
  // Only a checked-out branch has a work tree that the new tip could change; otherwise
  // files_changed stays false.
  if (check->checked_out) {
    auto old_commit = read_commit(repo->get(), *old_head);
    if (!old_commit) return std::unexpected(std::move(old_commit.error()));
    out.files_changed = old_commit->tree != tip_tree;
  }
  return out;
}

Result<bool> cancel_rebase(NetOps& net, std::string_view path) {
  if (!canonical_repo_path(path)) return std::unexpected(CommandError::not_a_repo(std::string(path)));
  auto canonical = paths::canonicalize(std::filesystem::path(path));
  if (!canonical) return false;
  const OpKey key = OpKey::rebase(*canonical);
  if (!net.cancel(key)) return false;
  // The AI job is registered under a key of its own, so stopping the rebase alone would leave it
  // running. `canonical` may be moved from here because `key` was made before.
  if (net.in_ai_step(key)) net.cancel(OpKey::ai(std::move(*canonical)));
  return true;
}

}  // namespace vorn::git::squash
