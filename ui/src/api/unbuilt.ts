// The commands the client calls that the back end does not have yet, by subsystem. The
// contract test holds every other command of the client to the back end's table, and
// fails once a command listed here exists in the back end: building a command takes it
// off this list.

export const NOT_YET_IN_BACK_END: readonly string[] = [
  // Remotes and synchronisation
  'github_fork_parent',
  // AI tool runner and commit-message composition
  'set_ai_allowed', 'repo_ai', 'set_ai_override',
  // AI explanation, review and conflict resolution
  'ai_explain', 'cached_explanation', 'ai_review', 'cached_review', 'ai_explain_branch', 'cached_branch_explanation',
  // GitHub integration and author avatars
  'get_avatars',
  // Desktop integration
  'update_state', 'check_for_updates', 'download_update', 'cancel_update_download',
  'install_update',
];
