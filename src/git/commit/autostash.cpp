/*
 * Saves local changes with git's own stash command, runs a step, and puts the changes back. The
 * stash is tracked by its commit id, because its stash@{n} position shifts as entries come and go.
 * run_with_autostash drives the path: stash_push yields the id, the step runs, and
 * restore_kept_stash turns the id back into a selector just before popping. A stash that stays
 * behind is reported by that id, either in the answer or attached to the error.
 */
#include "git/commit/autostash.hpp"

#include <git2.h>

#include "git/run/failure_texts.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/ops/ops.hpp"
#include "git/store/repo.hpp"
#include "git/ancestry/stash.hpp"
#include "base/logging.hpp"

namespace vorn::git::ops {

std::string autostash_message(std::string_view label) { return "VORN: " + std::string(label); }

Result<std::optional<std::string>> stash_push(const std::filesystem::path& folder,
                                              std::optional<std::string_view> message) {
  cli::Args args{"stash", "push", "--include-untracked"};
  if (message) {
    args.emplace_back("-m");
    args.emplace_back(*message);
  }
  // Any exit status is accepted, so a nonzero one comes back as a run and failure_in can build the
  // error from its output.
  auto run = cli::collect({.folder = folder, .args = args, .input = "", .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status != 0) return std::unexpected(failure_in(folder, *run));
  // git exits with 0 when there is nothing to save, so only its message tells. Without this check
  // the lookup below would find an older stash and return its id as if it were new, and a caller
  // would then pop it.
  if (failures::mentions(cli::to_text(run->out), failures::no_local_changes_to_save)) return std::nullopt;
  auto repo = repo::open(folder);
  if (!repo) return std::unexpected(std::move(repo.error()));
  ReferencePtr ref;
  // The pushed commit's id is read from refs/stash, which points at the newest entry. This holds
  // only while nobody else pushes in between, hence the lock the caller holds.
  const int found = git_reference_lookup(out(ref), repo->get(), "refs/stash");
  if (found != 0 && found != GIT_ENOTFOUND) return std::unexpected(library_failure());
  if (found == GIT_ENOTFOUND || git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT)
    return std::unexpected(CommandError::repo_read("stash push left no refs/stash"));
  return from_git(*git_reference_target(ref.get())).hex();
}

Result<std::string> find_stash_entry(git_repository* repo, const ObjectId& id) {
  auto entries = stash::read_reflog(repo);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // The loop position is the n of the selector, since the entries run from the newest. With ids A,
  // B, C in the list, looking for B gives stash@{1}.
  for (std::size_t n = 0; n < entries->size(); ++n)
    if ((*entries)[n].id == id) return "stash@{" + std::to_string(n) + "}";
  return std::unexpected(CommandError::unknown_commit(id.hex()));
}

Result<std::string> find_kept_entry(const std::filesystem::path& folder, std::string_view sha) {
  auto repo = repo::open(folder);
  if (!repo) return std::unexpected(std::move(repo.error()));
  auto id = parse_sha(sha);
  if (!id) return std::unexpected(std::move(id.error()));
  return find_stash_entry(repo->get(), *id);
}

Result<cli::GitOutput> apply_stash_entry(const std::filesystem::path& folder, const std::string& selector, bool pop) {
  const std::string verb = pop ? "pop" : "apply";
  // The first try uses --index to bring back what was staged as staged.
  auto first = cli::collect(
      {.folder = folder, .args = {"stash", verb, "--index", selector}, .input = "", .accepted = {.any = true}});
  if (!first || first->status == 0) return first;
  // A stash whose own index cannot be restored still goes back into the work tree.
  std::string err = cli::to_text(first->err);
  // Folding to lower case makes the match below independent of git's capitals. Only A to Z change,
  // so the bytes of non-ASCII text stay as they are.
  for (char& c : err)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // Other failures, such as changes in the way, go straight back to the caller. The second try
  // gives up restoring the staged state, so it is kept for this one case.
  if (!failures::mentions(err, failures::stash_conflicts_in_index)) return first;
  return cli::collect({.folder = folder, .args = {"stash", verb, selector}, .input = "", .accepted = {.any = true}});
}

Result<std::optional<std::string>> restore_kept_stash(const std::filesystem::path& folder, std::string_view sha) {
  auto selector = find_kept_entry(folder, sha);
  if (!selector) return std::unexpected(std::move(selector.error()));
  auto run = apply_stash_entry(folder, *selector, true);
  if (!run) return std::unexpected(std::move(run.error()));
  // A pop that exits nonzero is no error here: git keeps the entry, and the id goes back so that
  // the caller can finish it later.
  if (run->status == 0) return std::nullopt;
  return std::string(sha);
}

Result<std::optional<std::string>> run_with_autostash(const std::filesystem::path& folder, bool stash,
                                                      std::string_view label, const std::function<Status()>& step) {
  auto run_plain = [&step]() -> Result<std::optional<std::string>> {
    auto done = step();
    if (!done) return std::unexpected(std::move(done.error()));
    return std::nullopt;
  };
  if (!stash) return run_plain();
  auto pushed = stash_push(folder, autostash_message(label));
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  // Nothing was stashed, so there is nothing to put back and the step's result is the whole
  // answer.
  if (!*pushed) return run_plain();
  const std::string sha = std::move(**pushed);

  // From here on a failure leaves the changes in the stash: the error says which.
  const auto kept = [&sha](CommandError error) { return std::unexpected(std::move(error).with_kept_stash(sha)); };
  // The step's own error is returned in all three endings below. Only when the stash is still in
  // the list does the error also carry its id.
  if (auto done = step(); !done) {
    auto restored = restore_kept_stash(folder, sha);
    if (!restored) {
      logging::error(logging::modules::git_ops, "stash not restored after a failed op",
                     {logging::LogField::kind(restored.error())});
      return kept(std::move(done.error()));
    }
    if (*restored) {
      logging::warn(logging::modules::git_ops, "stash kept after a failed op");
      return kept(std::move(done.error()));
    }
    return std::unexpected(std::move(done.error()));
  }
  // The repository is opened after the step, so that check_idle sees the state the step left
  // behind.
  auto repo = repo::open(folder);
  if (!repo) return kept(std::move(repo.error()));
  auto idle = check_idle(repo->get());
  if (!idle) return kept(std::move(idle.error()));
  // A paused operation keeps the stash until it is finished.
  if (*idle) return std::optional<std::string>(sha);
  // The handle is released before the pop, which opens its own and lets the git command rewrite
  // the index and work tree.
  repo->reset();
  auto restored = restore_kept_stash(folder, sha);
  if (!restored) return kept(std::move(restored.error()));
  return restored;
}

}  // namespace vorn::git::ops
