/*
 * Runs git's switch and judges the outcome in two steps: a zero exit status is success at once,
 * and any other status is weighed against where HEAD now stands. The named variants only assemble
 * git's words and the expected HEAD, then pass both to one shared runner. If HEAD is not as
 * expected, git's error text is turned into an error kind.
 */
#include "git/branch/switch.hpp"

#include <git2.h>

#include "git/run/failure_texts.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::ops {

namespace {

// Whether HEAD of the work tree at the folder is what the switch was to leave.
Result<bool> head_matches(const std::filesystem::path& folder, const ExpectedHead& expected) {
  // Opened after the git process has ended, so HEAD is read as that run left it.
  auto repo = repo::open(folder);
  if (!repo) return std::unexpected(std::move(repo.error()));
  ReferencePtr head;
  if (git_reference_lookup(out(head), repo->get(), "HEAD") != 0) return std::unexpected(library_failure());
  const bool symbolic = git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC;
  if (const auto* ref = std::get_if<std::string>(&expected.target)) {
    // A symbolic HEAD names its branch whether or not that branch is born yet.
    return symbolic && std::string_view(git_reference_symbolic_target(head.get())) == *ref;
  }
  // From here a commit is expected, so a symbolic HEAD is a mismatch even if its branch points at
  // that very commit.
  if (symbolic) return false;
  // The library gives a peeled id only for a reference to an annotated tag; for other direct
  // references it is null and the plain target is compared.
  const git_oid* id = git_reference_target_peel(head.get());
  if (!id) id = git_reference_target(head.get());
  return id && from_git(*id) == std::get<ObjectId>(expected.target);
}

}  // namespace

Status switch_to(const std::filesystem::path& folder, const cli::Args& words, const ExpectedHead& expected) {
  cli::Args args{"switch", "-q"};
  args.insert(args.end(), words.begin(), words.end());
  // Any exit status is accepted, so a failed switch still comes back with its error text for the
  // checks below.
  auto run = cli::collect({.folder = folder, .args = args, .input = "", .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status == 0) return {};
  // If HEAD cannot be read, that error is returned in place of git's own.
  auto matched = head_matches(folder, expected);
  if (!matched) return std::unexpected(std::move(matched.error()));
  if (*matched) return {};
  return std::unexpected(classify_branch_failure(*run));
}

Status switch_branch(const std::filesystem::path& folder, std::string_view name, std::string_view ref) {
  return switch_to(folder, {"--", std::string(name)}, ExpectedHead::branch(std::string(ref)));
}

Status switch_detach(const std::filesystem::path& folder, std::string_view commit_text, const ObjectId& commit) {
  return switch_to(folder, {"--detach", "--", std::string(commit_text)}, ExpectedHead::commit(commit));
}

Status switch_create_no_track(const std::filesystem::path& folder, std::string_view name, std::string_view start,
                              std::string_view ref) {
  // Without --no-track, git's default setup would make a remote-tracking start point the new
  // branch's upstream.
  return switch_to(folder, {"-c", std::string(name), "--no-track", "--", std::string(start)},
                   ExpectedHead::branch(std::string(ref)));
}

Status switch_create_tracking(const std::filesystem::path& folder, std::string_view name, std::string_view start,
                              std::string_view ref) {
  return switch_to(folder, {"-c", std::string(name), "--track", "--", std::string(start)},
                   ExpectedHead::branch(std::string(ref)));
}

CommandError classify_branch_failure(const cli::GitOutput& run) {
  const std::string err = cli::to_text(run.err);
  // The first match wins, so text that also fits a later case is still reported as local changes.
  if (cli::mentions_local_changes(err)) return CommandError(ErrorKind::localChanges);
  if (failures::mentions(err, failures::invalid_branch_name)) return CommandError(ErrorKind::invalidRefName);
  // git words a taken name "a branch named '<name>' already exists"; a name that
  // clashes with a folder of branches, "... exists; cannot create ...".
  if (failures::mentions(err, failures::branch_exists) ||
      (failures::mentions(err, failures::branch_named) && failures::mentions(err, failures::already_exists_quoted)))
    return CommandError(ErrorKind::branchExists);
  if (failures::mentions(err, failures::not_fully_merged)) return CommandError(ErrorKind::branchNotMerged);
  return cli::failure_error(run);
}

}  // namespace vorn::git::ops
