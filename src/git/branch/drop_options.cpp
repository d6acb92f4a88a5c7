/*
 * Works out, without changing anything, which drop actions are open for two branch refs and
 * renders the answer as JSON. Names are checked first by check_drop_refs; drop_options then
 * resolves both to commits and tests in turn for equal commits, an operation in progress, where
 * HEAD points and the merge base. Fast-forward and rebase move the source, so they share one
 * block, while merge depends on the target being checked out.
 */
#include "git/branch/drop_options.hpp"

#include <git2.h>

#include "git/ancestry/ancestry.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/ops/ops.hpp"
#include "git/refs/refs.hpp"
#include "git/store/repo.hpp"
#include "git/ops/branch_free.hpp"

namespace vorn::git::ops {

namespace {

// The prefix is tested first, so a name outside both namespaces gives `notABranchRef` even when it
// is also malformed.
Status check_branch_ref(std::string_view name) {
  if (!name.starts_with("refs/heads/") && !name.starts_with("refs/remotes/"))
    return std::unexpected(CommandError::refused(ErrorCode::notABranchRef));
  return refs::check_revision(name);
}

}  // namespace

std::string_view drop_block_name(DropBlock block) {
  // Indexed by the enumerator's value, so the order here must match DropBlock.
  static constexpr std::string_view kNames[] = {"sameCommit", "targetNotCheckedOut", "alreadyContains",
                                                "diverged",   "remoteTarget",        "remoteSource",
                                                "checkedOutElsewhere", "operationInProgress"};
  return kNames[static_cast<std::size_t>(block)];
}

std::string to_json_text(const DropOptions& options) {
  std::string out = "{";
  const auto field = [&out](std::string_view key, const std::optional<DropBlock>& block) {
    // Past the opening brace, anything already written means a comma is due.
    if (out.size() > 1) out.push_back(',');
    out.append("\"").append(key).append("\":");
    if (block) out.append("\"").append(drop_block_name(*block)).append("\"");
    else out.append("null");
  };
  field("fastForward", options.fast_forward);
  field("merge", options.merge);
  field("rebase", options.rebase);
  out.push_back('}');
  return out;
}

Result<std::optional<std::string>> head_branch_ref(git_repository* repo) {
  ReferencePtr head;
  // HEAD is read without resolving it, so a branch with no commit yet still yields its name.
  if (git_reference_lookup(out(head), repo, "HEAD") != 0) return std::unexpected(library_failure());
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
  return std::string(git_reference_symbolic_target(head.get()));
}

Status check_drop_refs(std::string_view source, std::string_view target) {
  if (auto checked = check_branch_ref(source); !checked) return checked;
  return check_branch_ref(target);
}

Result<DropOptions> drop_options(git_repository* repo, std::string_view source, std::string_view target) {
  auto s = resolve_commit(repo, source);
  if (!s) return std::unexpected(std::move(s.error()));
  auto t = resolve_commit(repo, target);
  if (!t) return std::unexpected(std::move(t.error()));
  // Answered before the idle check, so equal commits give `sameCommit` even during an operation.
  if (*s == *t) return DropOptions{DropBlock::sameCommit, DropBlock::sameCommit, DropBlock::sameCommit};
  auto idle = check_idle(repo);
  if (!idle) return std::unexpected(std::move(idle.error()));
  if (*idle)
    return DropOptions{DropBlock::operationInProgress, DropBlock::operationInProgress, DropBlock::operationInProgress};
  auto head = head_branch_ref(repo);
  if (!head) return std::unexpected(std::move(head.error()));

  // A detached HEAD equals no name, so a local source then goes through the worktree check as
  // well.
  std::optional<DropBlock> source_block;
  if (source.starts_with("refs/remotes/")) {
    source_block = DropBlock::remoteSource;
  } else if (*head != source) {
    auto elsewhere = squash::checked_out_in_worktree(repo, source);
    if (!elsewhere) return std::unexpected(std::move(elsewhere.error()));
    if (*elsewhere) source_block = DropBlock::checkedOutElsewhere;
  }
  std::optional<DropBlock> target_block;
  if (target.starts_with("refs/remotes/")) target_block = DropBlock::remoteTarget;
  else if (*head != target) target_block = DropBlock::targetNotCheckedOut;
  // With both blocks set each action is already decided, and the merge base would change nothing.
  if (source_block && target_block) return DropOptions{source_block, target_block, source_block};

  auto base = merge_base(repo, *s, *t);
  if (!base) return std::unexpected(std::move(base.error()));
  const bool source_is_base = *base == *s;
  const bool target_is_base = *base == *t;
  // Each action takes its block first; then the merge base decides.
  const auto by_base = [&](std::optional<DropBlock> if_source, std::optional<DropBlock> if_target,
                           std::optional<DropBlock> otherwise) {
    return source_is_base ? if_source : target_is_base ? if_target : otherwise;
  };
  const std::optional<DropBlock> none;
  // With no blocks, a source at A and a target at its child B have base A: fast-forward and rebase
  // are null and merge is `alreadyContains`. Swapped, merge is null and the other two are
  // `alreadyContains`. If each side has its own commit, fast-forward alone is blocked, as
  // `diverged`.
  return DropOptions{
      source_block ? source_block : by_base(none, DropBlock::alreadyContains, DropBlock::diverged),
      target_block ? target_block : by_base(DropBlock::alreadyContains, none, none),
      source_block ? source_block : by_base(none, DropBlock::alreadyContains, none),
  };
}

}  // namespace vorn::git::ops
