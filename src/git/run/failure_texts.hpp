#pragma once
// git's fixed failure texts, by the command family that prints them: every classifier
// that tells one failure from another reads them here, so a text git changes is
// changed in one place. The texts are matched in git's C locale (runs set LC_ALL=C).

#include <span>
#include <string_view>

namespace vorn::git::failures {

using Texts = std::span<const std::string_view>;

// Whether the text holds any of the texts.
constexpr bool mentions(std::string_view text, Texts texts) {
  for (std::string_view t : texts)
    if (text.find(t) != std::string_view::npos) return true;
  return false;
}
constexpr bool mentions(std::string_view text, std::string_view one) {
  return text.find(one) != std::string_view::npos;
}

// ---- every command ----

// A line the remote side printed; it never speaks of the local repository.
inline constexpr std::string_view remote_line = "remote:";
// A lock file of the repository exists: another git is at work in it.
inline constexpr std::string_view lock_file_exists = ".lock': File exists";
// The configuration file is locked; the line ends with config_lock_end.
inline constexpr std::string_view config_lock_start = "error: could not lock config file";
inline constexpr std::string_view config_lock_end = ": File exists";
// git refuses a repository that another user owns.
inline constexpr std::string_view dubious_ownership = "fatal: detected dubious ownership in repository";
// The folder holds no working tree, or is missing (the last two with cannot_change_to).
inline constexpr std::string_view not_a_work_tree[] = {"not a git repository", "must be run in a work tree"};
inline constexpr std::string_view cannot_change_to = "cannot change to";
inline constexpr std::string_view missing_folder[] = {"No such file or directory", "Not a directory"};

// ---- commands that rewrite the work tree ----

// Local changes (tracked or untracked) stand in the way.
inline constexpr std::string_view local_changes[] = {
    "would be overwritten by",
    "Please commit your changes or stash them",
    "untracked working tree files would be",
    "cannot rebase: You have unstaged changes",
    "Your index contains uncommitted changes",
    "not uptodate. Cannot merge.",
    "would be removed by merge",
    "would lose untracked files in it",
};

// ---- committing, and the steps of a merge, rebase, cherry-pick or revert ----

// Nothing is staged for the commit (standard output).
inline constexpr std::string_view nothing_to_commit[] = {
    "nothing to commit",
    "no changes added to commit",
    "nothing added to commit",
};
// A step whose changes are already in (standard error).
inline constexpr std::string_view now_empty = "is now empty";
// A rebase step with nothing left to commit (standard output).
inline constexpr std::string_view no_changes_step = "No changes - did you forget";
// Refusals that are the commit's own, not a hook's.
inline constexpr std::string_view commit_refusals[] = {
    "You asked to amend the most recent commit, but doing so would make",
    "Aborting commit due to empty commit message",
};
inline constexpr std::string_view hook_failed = "hook failed";

// ---- stash ----

inline constexpr std::string_view no_local_changes_to_save = "No local changes to save";
inline constexpr std::string_view stash_conflicts_in_index = "conflicts in index";
inline constexpr std::string_view stash_untracked_not_restored = "could not restore untracked files from stash";

// ---- branches and work trees ----

inline constexpr std::string_view invalid_branch_name = "is not a valid branch name";
// The branch exists: either text, the second as its two parts around the name.
inline constexpr std::string_view branch_exists = "exists; cannot create";
inline constexpr std::string_view branch_named = "a branch named '";
inline constexpr std::string_view already_exists_quoted = "' already exists";
inline constexpr std::string_view not_fully_merged = "is not fully merged";
inline constexpr std::string_view worktree_dirty = "contains modified or untracked files";
inline constexpr std::string_view worktree_locked = "cannot remove a locked working tree";

// ---- remotes ----

inline constexpr std::string_view already_exists = "already exists";

// ---- reference updates ----

// The reference moved under the update, or its old value cannot be read.
inline constexpr std::string_view ref_moved[] = {"but expected", "unable to resolve reference"};

// ---- network: fetch, pull, push, clone, ls-remote ----

inline constexpr std::string_view host_key_changed = "REMOTE HOST IDENTIFICATION HAS CHANGED";
// The line that names the host whose key changed, and what follows the host on it.
inline constexpr std::string_view host_key_for = "Host key for ";
inline constexpr std::string_view host_key_has_changed = " has changed";
inline constexpr std::string_view host_key_unknown = "Host key verification failed";
inline constexpr std::string_view sso_blocked[] = {"SAML SSO", "SAML enforcement"};
// GitHub's sentence that names the organization whose single sign-on blocked the run:
// "The '<org>' organization has enabled or enforced SAML SSO".
inline constexpr std::string_view sso_org_head = "The '";
inline constexpr std::string_view sso_org_tail = "' organization has enabled or enforced SAML SSO";
inline constexpr std::string_view auth_failed[] = {
    "Authentication failed",
    "could not read Username",
    "terminal prompts disabled",
    "Permission denied (",
    "The requested URL returned error: 403",
};
inline constexpr std::string_view password_refused = "Password authentication is not supported";
// push: a ref the remote turned down, and why.
inline constexpr std::string_view push_rejected_ref = "[rejected]";
inline constexpr std::string_view push_tag_exists = "(already exists)";
inline constexpr std::string_view push_stale_lease = "(stale info)";
// The summary line of a push that failed, which the user is not shown.
inline constexpr std::string_view push_failed_line = "error: failed to push some refs to ";
inline constexpr std::string_view push_rejected[] = {"[rejected]", "non-fast-forward", "fetch first"};
// clone: nothing to clone at the address, or a folder in the way.
inline constexpr std::string_view repo_not_found[] = {
    "Repository not found",
    "does not appear to be a git repository",
    "The requested URL returned error: 404",
};
inline constexpr std::string_view clone_destination_exists = "already exists and is not an empty directory";
inline constexpr std::string_view network_failed[] = {
    "Could not resolve host",
    "Connection refused",
    "Connection timed out",
    "Network is unreachable",
    "unable to access",
    "Could not read from remote repository",
};

}  // namespace vorn::git::failures
