#include "git/branch/merge_run.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"
#include "git/commit/history.hpp"
#include "git/ops/ops.hpp"
#include "git/store/repo.hpp"
#include "git/status/status.hpp"

namespace vorn::git::ops {

namespace {

// The words git's FETCH_HEAD uses for each kind of ref.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> ref_kinds = {{
    {"refs/heads/", "branch"},
    {"refs/remotes/", "remote-tracking branch"},
    {"refs/tags/", "tag"},
}};

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

Result<std::optional<std::string>> merge_message(const std::filesystem::path& folder, std::string_view reference,
                                                 const ObjectId& id) {
  for (const auto& [prefix, kind] : ref_kinds) {
    if (!reference.starts_with(prefix)) continue;
    std::string line = id.hex();
    line.append("\t\t").append(kind).append(" '");
    line.append(reference.substr(prefix.size())).append("' of .\n");
    auto message =
        cli::collect({.folder = folder, .args = {"fmt-merge-msg"}, .input = std::string(line), .text = true});
    if (!message) return std::unexpected(std::move(message.error()));
    if (text::trim(message->out).empty()) return std::nullopt;
    return std::move(message->out);
  }
  return std::nullopt;
}

cli::Args merge_args(const std::optional<std::string>& message, std::string_view revision) {
  cli::Args args{"merge", "--no-ff", "--no-edit", "--no-autostash"};
  if (message) {
    args.emplace_back("-m");
    args.push_back(*message);
  }
  args.emplace_back("--");
  args.emplace_back(revision);
  return args;
}

Status run_merge_like(const std::filesystem::path& folder, const std::filesystem::path& git_folder,
                      const cli::Args& args) {
  auto run = cli::collect({.folder = folder, .args = args, .input = "", .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status == 0) return {};
  const std::string err = cli::to_text(run->err);

  if (auto operation = status::operation_in_progress(git_folder)) {
    constexpr std::string_view refused = "Not committing merge";
    const bool merge = *operation == Operation::merge;
    if (!merge && !has(err, refused)) return {};
    auto repo = repo::open(folder);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto conflicts = index_has_conflicts(repo->get());
    if (!conflicts) return std::unexpected(std::move(conflicts.error()));
    // Stopped on conflicts: the user finishes it.
    if (*conflicts) return {};
    repo->reset();
    // Stopped with nothing to resolve (a hook refused the merge commit, or git could not
    // write the index): a later continue would record a merge without the other side's
    // changes, so nothing is left paused.
    if (auto aborted = cli::collect(
            {.folder = folder, .args = {"merge", "--abort"}, .input = "", .failure = cli::worktree_failure});
        !aborted) {
      if (!aborted.error().is(ErrorKind::repoBusy)) return std::unexpected(std::move(aborted.error()));
      // Another process holds the index lock, so git wrote neither the index nor the
      // work tree: only the merge's own records are left to go.
      if (auto quit = cli::collect(
              {.folder = folder, .args = {"merge", "--quit"}, .input = "", .failure = cli::worktree_failure});
          !quit)
        return std::unexpected(std::move(quit.error()));
      return std::unexpected(std::move(aborted.error()));
    }
    if (has(err, refused)) return std::unexpected(history::strip_noise_lines(err, refused));
    if (index_lock_held(git_folder)) return std::unexpected(CommandError(ErrorKind::repoBusy));
    return std::unexpected(cli::failure_error(*run));
  }
  constexpr std::string_view pre_rebase = "The pre-rebase hook refused to rebase";
  if (has(err, pre_rebase)) return std::unexpected(history::strip_noise_lines(err, pre_rebase));
  if (cli::mentions_local_changes(err)) return std::unexpected(CommandError(ErrorKind::localChanges));
  return std::unexpected(cli::failure_error(*run));
}

}  // namespace vorn::git::ops
