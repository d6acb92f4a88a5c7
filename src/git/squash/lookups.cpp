/*
 * Settles the questions that have to be answered before commits are replaced: which branch HEAD is
 * on, whether one commit is an ancestor of another, and which remote-tracking ref a branch
 * follows. Ancestry comes from running git in a folder, while refs are looked up through the
 * library handle, so some callers pass both. An expected outcome, such as a pruned upstream, is
 * returned as a value, and failures travel back as errors.
 */
#include "git/squash/lookups.hpp"

#include <git2.h>

#include <array>

#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/ops/branch_free.hpp"

namespace vorn::git::squash {

std::string clean_message(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    // With no line feed left, `nl` is npos and substr takes the whole rest, so a last line without
    // "\n" is kept too.
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  std::string out;
  bool pending_blank = false;
  for (std::string_view line : lines) {
    if (line.empty()) {
      // A blank line is only remembered and gets written before the next kept line, so blanks at
      // the end never come out. While `out` is empty the flag stays false, which drops those at
      // the start: "\na \n\n\nb" becomes "a\n\nb\n".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += '\n';
    pending_blank = false;
    out += line;
    out += '\n';
  }
  return out;
}

Result<bool> is_ancestor(const std::filesystem::path& dir, std::string_view a, std::string_view b) {
  auto run = cli::collect({.folder = dir,
                           .args = {"merge-base", "--is-ancestor", std::string(a), std::string(b)},
                           .failure = cli::exit_failure,
                           .text = true});
  if (run) return true;
  // A plain "no" arrives as an error with exit code 1, so it is picked out before real failures
  // are passed on.
  if (run.error().is(ErrorKind::git) && run.error().exit_code() == 1) return false;
  return std::unexpected(std::move(run.error()));
}

Result<std::vector<ObjectId>> parse_rev_list(std::string_view output) {
  std::vector<ObjectId> ids;
  while (!output.empty()) {
    const std::size_t nl = output.find('\n');
    const std::string_view piece = text::trim(output.substr(0, nl));
    // Emptying the rest after a piece without a line feed ends the loop. After a closing line feed
    // the rest is already empty, so no empty piece reaches parse_sha.
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
    auto id = parse_sha(piece);
    if (!id) return std::unexpected(CommandError::repo_read("unexpected rev-list output"));
    ids.push_back(*id);
  }
  return ids;
}

Result<std::optional<UpstreamRecord>> remote_upstream(git_repository* repo, const std::filesystem::path& dir,
                                                      std::string_view ref) {
  return remote_upstream(repo, upstream_of(dir, ref));
}

Result<std::optional<UpstreamRecord>> remote_upstream(git_repository* repo,
                                                      Result<std::optional<UpstreamRecord>> upstream) {
  if (!upstream) return std::unexpected(std::move(upstream.error()));
  // An upstream such as "refs/heads/main" is a branch of this same repository, so commits it holds
  // do not count as being on a remote.
  if (!*upstream || !(*upstream)->upstream.starts_with("refs/remotes/")) return std::nullopt;
  ReferencePtr found;
  const int rc = git_reference_lookup(out(found), repo, (*upstream)->upstream.c_str());
  if (rc == GIT_ENOTFOUND) return std::nullopt;
  if (rc != 0) return std::unexpected(library_failure());
  return upstream;
}

std::string short_ref_name(std::string_view ref) {
  if (ref.starts_with("main-worktree/")) {
    ref.remove_prefix(std::string_view("main-worktree/").size());
  } else if (ref.starts_with("worktrees/")) {
    // The search starts behind "worktrees/" to find the slash that ends the work tree's name:
    // "worktrees/x/refs/heads/main" becomes "refs/heads/main", which the prefixes below shorten to
    // "main".
    const std::size_t slash = ref.find('/', std::string_view("worktrees/").size());
    if (slash != std::string_view::npos) ref.remove_prefix(slash + 1);
  }
  for (std::string_view whole : {"refs/heads/", "refs/remotes/", "refs/tags/"})
    if (ref.starts_with(whole)) return text::utf8_lossy(ref.substr(whole.size()));
  for (std::string_view kept : {"refs/notes/", "refs/bisect/", "refs/worktree/", "refs/rewritten/"})
    if (ref.starts_with(kept)) return text::utf8_lossy(ref.substr(5));
  return text::utf8_lossy(ref);
}

Status ensure_branch_not_checked_out(git_repository* repo, std::string_view full_ref) {
  ReferencePtr head;
  if (git_reference_lookup(out(head), repo, "HEAD") != 0) return std::unexpected(library_failure());
  // The type is tested first because a direct reference has a null symbolic target, from which no
  // string_view may be built.
  if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC &&
      std::string_view(git_reference_symbolic_target(head.get())) == full_ref)
    return std::unexpected(CommandError::refused(ErrorCode::branchCheckedOut));
  return ensure_branch_free(repo, full_ref);
}

Result<HeadBranch> head_branch(git_repository* repo) {
  ReferencePtr head;
  if (git_reference_lookup(out(head), repo, "HEAD") != 0) return std::unexpected(library_failure());
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC)
    return std::unexpected(CommandError::refused(ErrorCode::headDetached));
  HeadBranch branch{git_reference_symbolic_target(head.get()), {}};
  git_oid tip;
  // The lookup above reads HEAD without following it, while this call follows it to a commit. HEAD
  // is known to exist by now, so "not found" means its branch has no commit yet.
  const int rc = git_reference_name_to_id(&tip, repo, "HEAD");
  if (rc == GIT_ENOTFOUND) return std::unexpected(CommandError::refused(ErrorCode::headUnborn));
  if (rc != 0) return std::unexpected(library_failure());
  branch.tip = from_git(tip);
  return branch;
}

}  // namespace vorn::git::squash
