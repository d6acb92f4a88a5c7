/*
 * Drives git's --continue, --skip and --abort for an operation that stopped midway, then settles
 * the stash kept during the pause. skip_op, continue_op and abort_op read what they need through
 * the locked handle, release it, run git, and end a success in op_result_settled. Afterwards the
 * stash is popped, dropped or held for the next step, depending on whether it is still listed,
 * whether the operation is still paused and what the request asks. The stash is looked up by
 * commit id each time, since its place in the list can change.
 */
#include "git/commit/paused_step.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/io.hpp"
#include "git/commit/autostash.hpp"
#include "git/run/cli.hpp"
#include "git/diff/changed_names.hpp"
#include "git/status/paused.hpp"
#include "git/run/failure_texts.hpp"
#include "git/store/repo.hpp"
#include "git/status/status.hpp"
#include "git/commit/write_commit.hpp"

namespace vorn::git::ops {

namespace {

// The request's one field, from an object (the key may be missing) or a one-element
// array.
fields::Record single_record(const nlohmann::json& value, const char* key) {
  return fields::or_throw(fields::Record::read(value, {{key, false}}, "a request object"));
}

bool paused_now(const std::filesystem::path& git_folder) {
  return status::operation_in_progress(git_folder).has_value();
}

// What a repository whose operation may still be paused does with a kept stash:
// gone from the list, none; still paused, kept for the next step; else popped.
Result<std::optional<std::string>> finish_popped_stash(const std::string& path, const std::filesystem::path& git_folder,
                                                       const std::string& sha, bool check_paused) {
  // A stash missing from the list counts as settled, not as an error: the user may have popped or
  // dropped it during the pause.
  auto listed = stash_is_listed(path, sha);
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (!*listed) return std::nullopt;
  // Skipping one commit of a rebase can stop at the next, and popping then would mix the stashed
  // changes into its conflicts. abort_op passes false, as a successful abort ends the operation.
  if (check_paused && paused_now(git_folder)) return std::optional<std::string>(sha);
  return restore_kept_stash(path, sha);
}

// A request's stash id is checked before the lock is taken.
Status check_stash(const std::optional<std::string>& stash) {
  if (stash)
    if (auto sha = parse_sha(*stash); !sha) return std::unexpected(std::move(sha.error()));
  return {};
}

// Turns what is left of the stash into the command's answer: an id means it is still in the list,
// none means it is settled.
Result<OpResult> answer(const std::string& path, Result<std::optional<std::string>> kept) {
  if (!kept) return std::unexpected(std::move(kept.error()));
  return op_result_settled(path, std::move(*kept));
}

// Meant for a run that exited nonzero. The texts for an empty commit and for local changes are
// tested first, and what matches neither goes to the general classification of commit failures.
CommandError classify_step_failure(const std::filesystem::path& folder, const cli::GitOutput& run) {
  const std::string out = cli::to_text(run.out);
  const std::string err = cli::to_text(run.err);
  if (failures::mentions(err, failures::now_empty) || failures::mentions(out, failures::no_changes_step) ||
      failures::mentions(out, failures::nothing_to_commit))
    return CommandError(ErrorKind::emptyCommit);
  if (cli::mentions_local_changes(err)) return CommandError(ErrorKind::localChanges);
  return write_commit::classify_commit_failure(folder, run, true);
}

}  // namespace

void from_json(const nlohmann::json& value, PopStashRequest& request) {
  request.pop_stash = fields::or_throw(single_record(value, "popStash").optional_string(0));
}

void from_json(const nlohmann::json& value, ContinueRequest& request) {
  const nlohmann::json& field = single_record(value, "kept").at(0);
  // Cleared first, so a null field leaves no stash from an earlier use of the same request object.
  request.kept.reset();
  if (field.is_null()) return;
  auto kept = kept_stash_from_json(field);
  if (!kept) throw std::invalid_argument(kept.error());
  request.kept = std::move(*kept);
}

ProgressSnapshot progress_snapshot(const std::filesystem::path& git_folder) {
  static constexpr const char* kFiles[] = {"rebase-merge/msgnum", "rebase-apply/next", "CHERRY_PICK_HEAD", "REVERT_HEAD"};
  ProgressSnapshot snapshot;
  // A file that can't be read leaves its slot empty, so a file appearing or vanishing counts as a
  // difference just as changed content does. The snapshot's size and the list of names must stay
  // equal.
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    auto content = io::read_file((git_folder / kFiles[i]).c_str());
    if (content) snapshot[i] = std::move(*content);
  }
  return snapshot;
}

Status run_paused_step(const std::filesystem::path& folder, const std::filesystem::path& git_folder,
                       std::string_view word, std::string_view flag) {
  const bool skip = flag == "--skip";
  std::optional<ProgressSnapshot> before;
  // Must be taken before git runs, or there would be nothing to compare the later state with.
  if (skip) before = progress_snapshot(git_folder);
  auto run = cli::collect(
      {.folder = folder, .args = {std::string(word), std::string(flag)}, .input = "", .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status == 0) return {};
  // A skip that changed nothing did not move on: its index says nothing new.
  if (!skip || progress_snapshot(git_folder) != *before) {
    auto repo = repo::open(folder);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto conflicts = index_has_conflicts(repo->get());
    if (!conflicts) return std::unexpected(std::move(conflicts.error()));
    // Moved on and stopped at the next conflict.
    if (*conflicts) return {};
  }
  return std::unexpected(classify_step_failure(folder, *run));
}

Result<bool> stash_is_listed(const std::filesystem::path& folder, std::string_view sha) {
  auto found = find_kept_entry(folder, sha);
  if (found) return true;
  // Only this error means "not listed". A malformed id or a repository that can't be opened stays
  // an error, so callers don't mistake it for a settled stash.
  if (found.error().is(ErrorKind::unknownCommit)) return false;
  return std::unexpected(std::move(found.error()));
}

Status drop_stash_entry(const std::filesystem::path& folder, const std::string& entry) {
  auto run =
      cli::collect({.folder = folder, .args = {"stash", "drop", "-q", entry}, .input = "", .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status != 0) return std::unexpected(cli::failure_error(*run));
  return {};
}

Status drop_kept_stash(const std::filesystem::path& folder, std::string_view sha) {
  // git drops by position, so the selector is looked up right before the drop. One remembered from
  // earlier could by now name a different stash.
  auto entry = find_kept_entry(folder, sha);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return drop_stash_entry(folder, *entry);
}

Status check_pop_stash(const PopStashRequest& req) { return check_stash(req.pop_stash); }

Status check_continue(const ContinueRequest& req) {
  return check_stash(req.kept ? std::optional<std::string>(req.kept->sha) : std::nullopt);
}

Result<OpResult> skip_op(const LockedRepo& locked, const PopStashRequest& req) {
  const std::string& path = locked.folder;
  const std::optional<std::string>& pop = req.pop_stash;
  // Taken while the handle is open, because the path is still needed after the handle is released.
  const std::filesystem::path git_folder = repo::git_dir(locked.handle.get());
  auto word = paused::which_op(git_folder);
  std::error_code ec;
  // The error_code form keeps exists from throwing; a failed check reads as no sequence.
  const bool sequence = std::filesystem::exists(git_folder / "sequencer" / "todo", ec);
  if (!word || *word == "merge" || ((*word == "cherry-pick" || *word == "revert") && !sequence))
    return std::unexpected(CommandError::refused(ErrorCode::nothingToSkip));
  // Released before git runs as a separate process and changes the repository underneath it.
  locked.handle.reset();
  if (auto step = run_paused_step(path, git_folder, *word, "--skip"); !step)
    return std::unexpected(std::move(step.error()));
  if (!pop) return op_result_settled(path, std::nullopt);
  return answer(path, finish_popped_stash(path, git_folder, *pop, true));
}

Result<OpResult> continue_op(const LockedRepo& locked, const ContinueRequest& req) {
  const std::string& path = locked.folder;
  const std::filesystem::path git_folder = repo::git_dir(locked.handle.get());
  // Checked before looking for an operation, so the refusal also covers a stash pop that ended in
  // conflicts, which leaves no operation open in the git folder.
  auto conflicts = index_has_conflicts(locked.handle.get());
  if (!conflicts) return std::unexpected(std::move(conflicts.error()));
  if (*conflicts) return std::unexpected(CommandError::refused(ErrorCode::unresolvedConflicts));
  locked.handle.reset();
  auto word = paused::which_op(git_folder);
  // No open operation is acceptable when the request names a stash: the thing to finish is then
  // the stash pop itself. With neither, there is nothing to continue.
  if (word) {
    if (auto step = run_paused_step(path, git_folder, *word, "--continue"); !step)
      return std::unexpected(std::move(step.error()));
  } else if (!req.kept) {
    return std::unexpected(CommandError::refused(ErrorCode::nothingToContinue));
  }
  if (!req.kept) return op_result_settled(path, std::nullopt);

  const std::string& sha = req.kept->sha;
  auto listed = stash_is_listed(path, sha);
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (!*listed) return op_result_settled(path, std::nullopt);
  // The step may have stopped again at a later commit. The id is handed back so that the next
  // request can carry it.
  if (paused_now(git_folder)) return op_result_settled(path, sha);
  // With pop the changes are still only in the stash and go back now. Otherwise they are taken to
  // be in the work tree already, and the code below just removes the entry.
  if (req.kept->finish == StashFinish::pop) return answer(path, restore_kept_stash(path, sha));
  if (!word) {
    // A resolved stash pop shows its files changed; none changed means the user threw
    // the pop away, and the stash is all that is left of those changes.
    auto overlaps = diff::overlaps_commit(path, sha);
    if (!overlaps) return std::unexpected(std::move(overlaps.error()));
    if (!*overlaps) return std::unexpected(CommandError::refused(ErrorCode::nothingToContinue));
  }
  // Reached only with the stash still listed, nothing paused and, when no operation had been open,
  // the work tree overlapping the stash. Dropping any earlier could lose the last copy of the
  // changes.
  if (auto dropped = drop_kept_stash(path, sha); !dropped) return std::unexpected(std::move(dropped.error()));
  return op_result_settled(path, std::nullopt);
}

Result<OpResult> abort_op(const LockedRepo& locked, const PopStashRequest& req) {
  const std::string& path = locked.folder;
  const std::optional<std::string>& pop = req.pop_stash;
  const std::filesystem::path git_folder = repo::git_dir(locked.handle.get());
  auto word = paused::which_op(git_folder);
  if (!word) return std::unexpected(CommandError::refused(ErrorCode::nothingToAbort));
  locked.handle.reset();
  // Uses the word which_op found, as in "rebase --abort". If it fails, the function returns before
  // the stash is touched.
  if (auto done = cli::collect(
          {.folder = path, .args = {std::string(*word), "--abort"}, .input = "", .failure = cli::worktree_failure});
      !done)
    return std::unexpected(std::move(done.error()));
  if (!pop) return op_result_settled(path, std::nullopt);
  return answer(path, finish_popped_stash(path, git_folder, *pop, false));
}

}  // namespace vorn::git::ops
