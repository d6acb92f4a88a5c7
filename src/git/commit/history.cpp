/*
 * Runs a git command that applies a commit and sorts its outcome by the exit status, the state
 * left in the git folder and the text it printed. run_op takes a clean exit or a stop on conflicts
 * as success. For other endings it picks a cleanup, performs it, and only then returns the error
 * it recognised. strip_noise_lines builds that error when a hook failed.
 */
#include "git/commit/history.hpp"

#include "git/ops/ops.hpp"
#include "git/run/failure_texts.hpp"
#include "git/store/repo.hpp"
#include "git/status/status.hpp"
#include "git/commit/write_commit.hpp"

namespace vorn::git::history {

namespace {

bool output_has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

CommandError strip_noise_lines(std::string_view text, std::string_view marker) {
  std::string kept;
  bool first = true;
  // Walks the text line by line, dropping a carriage return only before a newline. With the marker
  // "hook failed", "a\r\nhook failed\r\nb" becomes "a\nb". The separate flag, rather than a test
  // for empty output, keeps a leading blank line counted as a line.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (output_has(line, marker)) continue;
    if (!first) kept.push_back('\n');
    kept.append(line);
    first = false;
  }
  return CommandError::hook_failed(write_commit::hook_failure_output({}, kept));
}

Status run_op(const std::filesystem::path& folder, const cli::Args& leading, const cli::Args& args) {
  auto run = cli::collect({.folder = folder, .args = args, .input = "", .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status == 0) return {};
  const std::string out = cli::to_text(run->out);
  const std::string err = cli::to_text(run->err);
  auto repo = repo::open(folder);
  if (!repo) return std::unexpected(std::move(repo.error()));
  // The exit status alone can't tell a stop from a failure, so the git folder is asked whether an
  // operation is still open.
  const bool paused = status::operation_in_progress(repo::git_dir(repo->get())).has_value();
  if (paused) {
    auto conflicts = ops::index_has_conflicts(repo->get());
    if (!conflicts) return std::unexpected(std::move(conflicts.error()));
    // Stopped on conflicts: the user finishes it.
    if (*conflicts) return {};
  }
  // The handle is closed before the cleanup commands change the repository.
  repo->reset();
  const bool empty = failures::mentions(out, failures::now_empty) || failures::mentions(err, failures::now_empty) ||
                     failures::mentions(out, failures::nothing_to_commit) ||
                     failures::mentions(err, failures::nothing_to_commit[0]);
  const bool hook = failures::mentions(err, failures::hook_failed);
  const bool local = cli::mentions_local_changes(err);

  enum class Cleanup { none, abort, merge_reset } cleanup = Cleanup::none;
  // An open operation is undone with its own --abort, whatever the text says. With none open, a
  // failed hook or an unrecognised failure may have left the applied changes in the index, and
  // reset --merge takes them back while keeping unstaged edits. An empty result or a refusal over
  // local changes gets no reset.
  if (paused) cleanup = Cleanup::abort;
  else if (hook || (!empty && !local)) cleanup = Cleanup::merge_reset;
  // Only the command word is reused, as in "revert --abort". If the cleanup itself fails, its
  // error replaces the original one.
  if (cleanup == Cleanup::abort) {
    if (auto done = cli::collect(
            {.folder = folder, .args = {leading.front(), "--abort"}, .input = "", .failure = cli::worktree_failure});
        !done)
      return std::unexpected(std::move(done.error()));
  } else if (cleanup == Cleanup::merge_reset) {
    if (auto done = cli::collect({.folder = folder,
                                  .args = {"reset", "-q", "--merge", "HEAD"},
                                  .input = "",
                                  .failure = cli::worktree_failure});
        !done)
      return std::unexpected(std::move(done.error()));
  }
  // The order decides when several texts match: empty comes before hook, and hook before local
  // changes.
  if (empty) return std::unexpected(CommandError(ErrorKind::emptyCommit));
  if (hook) return std::unexpected(strip_noise_lines(err, "hook failed"));
  if (local) return std::unexpected(CommandError(ErrorKind::localChanges));
  return std::unexpected(cli::failure_error(*run));
}

}  // namespace vorn::git::history
