/*
 * Checks a rebase request against the repository, then hands it to git's rebase inside the
 * automatic stash. The steps in rebase() are ordered so that refusals come before git touches the
 * work tree: idle state, branch, revisions, then local changes. The library handle serves those
 * checks and is released before git starts. run_merge_like judges the run, and a stop on conflicts
 * counts as success, so the paused state is reported by op_result_settled.
 */
#include "git/branch/rebase.hpp"

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "git/branch/drop_options.hpp"
#include "git/branch/merge_run.hpp"
#include "git/commit/autostash.hpp"
#include "git/ops/branch_free.hpp"
#include "git/refs/refs.hpp"
#include "git/run/cli.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::ops {

namespace {

constexpr std::string_view heads = "refs/heads/";

}  // namespace

Status check_local_branch_ref(std::string_view branch) {
  // Tests the prefix alone; rebase() follows it with refs::check_revision for the rest of the
  // name.
  if (!branch.starts_with(heads)) return std::unexpected(CommandError::refused(ErrorCode::notABranchRef));
  return {};
}

void from_json(const nlohmann::json& value, RebaseRequest& request) {
  using fields::or_throw;
  // The `false` marks a key that may be absent, and the positions are the indexes read below.
  auto f = or_throw(fields::Record::read(value, {"onto", {"from", false}, {"branch", false}, "stash"},
                                         "a rebase request object"));
  request.onto = or_throw(f.string(0));
  request.from = or_throw(f.optional_string(1));
  request.branch = or_throw(f.optional_string(2));
  request.stash = or_throw(f.boolean(3));
}

Result<std::string> head_branch(git_repository* repo) {
  auto ref = head_branch_ref(repo);
  if (!ref) return std::unexpected(std::move(ref.error()));
  // The outer result holds a failure to read HEAD; an empty optional inside it means HEAD is
  // detached.
  if (!*ref) return std::unexpected(CommandError::refused(ErrorCode::headDetached));
  return std::move(**ref);
}

Result<bool> has_tracked_changes(const std::filesystem::path& folder) {
  auto listed =
      cli::collect({.folder = folder,
                    .args = {"status", "--porcelain", "-z", "--untracked-files=no", "--ignore-submodules=all"},
                    .failure = cli::exit_failure,
                    .text = true});
  if (!listed) return std::unexpected(std::move(listed.error()));
  // Whether anything was listed is all that matters, so the entries are not parsed.
  return !listed->out.empty();
}

cli::Args rebase_args(const RebaseRequest& request) {
  cli::Args args{"rebase", "--no-autostash"};
  if (request.from) {
    // For onto A, from B and branch refs/heads/topic the words are `rebase --no-autostash --onto A
    // -- B topic`; without from they are `rebase --no-autostash -- A topic`.
    args.insert(args.end(), {"--onto", request.onto, "--", *request.from});
  } else {
    args.insert(args.end(), {"--", request.onto});
  }
  // git looks this word up under refs/heads/, so a full ref name would be taken as a plain commit
  // and rebased detached. Cutting by length relies on the prefix having been checked by
  // check_local_branch_ref.
  if (request.branch) args.push_back(request.branch->substr(heads.size()));
  return args;
}

// The branch is left out here; rebase() checks it under the lock.
Status check_rebase(const RebaseRequest& request) {
  if (auto valid = refs::check_revision(request.onto); !valid) return valid;
  if (request.from)
    if (auto valid = refs::check_revision(*request.from); !valid) return valid;
  return {};
}

Result<OpResult> rebase(const LockedRepo& locked, const RebaseRequest& request) {
  const std::filesystem::path folder = locked.folder;
  RepositoryPtr& handle = locked.handle;
  if (auto idle = require_idle(handle.get()); !idle) return std::unexpected(std::move(idle.error()));

  if (request.branch) {
    if (auto valid = check_local_branch_ref(*request.branch); !valid) return std::unexpected(std::move(valid.error()));
    if (auto valid = refs::check_revision(*request.branch); !valid) return std::unexpected(std::move(valid.error()));
    if (auto free = squash::ensure_branch_free(handle.get(), *request.branch); !free)
      return std::unexpected(std::move(free.error()));
    // The commit itself is not used: resolving it, like the revisions below, turns a missing one
    // into an error before git runs.
    if (auto tip = resolve_commit(handle.get(), *request.branch); !tip) return std::unexpected(std::move(tip.error()));
  } else if (auto head = head_branch(handle.get()); !head) {
    return std::unexpected(std::move(head.error()));
  }
  if (auto onto = resolve_commit(handle.get(), request.onto); !onto) return std::unexpected(std::move(onto.error()));
  if (request.from)
    if (auto from = resolve_commit(handle.get(), *request.from); !from) return std::unexpected(std::move(from.error()));

  // Without a stash, tracked changes end the request here; with one, run_with_autostash deals with
  // them.
  if (!request.stash) {
    auto changed = has_tracked_changes(folder);
    if (!changed) return std::unexpected(std::move(changed.error()));
    if (*changed) return std::unexpected(CommandError(ErrorKind::localChanges));
  }
  // Must be read while the handle is still open, because run_merge_like needs it afterwards.
  const std::filesystem::path git_folder = repo::git_dir(handle.get());
  handle.reset();

  const cli::Args args = rebase_args(request);
  auto kept = run_with_autostash(folder, request.stash, "rebase",
                                 [&]() { return run_merge_like(folder, git_folder, args); });
  if (!kept) return std::unexpected(std::move(kept.error()));
  return op_result_settled(folder, std::move(*kept));
}

}  // namespace vorn::git::ops
