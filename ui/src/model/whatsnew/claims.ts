// The 1.0.0 notes and the README's "Not yet" section against what is built: the notes list
// only items whose commands the back end has, each with its detail, in their order, and every
// item they leave out has its line under "Not yet". The change that makes an item work moves
// it from one to the other, and this check keeps both texts true meanwhile.

import { readNotes } from './notes';

/** The items of the 1.0.0 notes in their order, with the commands each cannot work without. */
export const RELEASE_ITEMS: readonly { item: string; needs: readonly string[] }[] = [
  { item: 'Commit graph', needs: [] },
  { item: 'Commit search', needs: [] },
  { item: 'Changes and commits', needs: [] },
  { item: 'File menu', needs: [] },
  { item: 'Fetch, pull and push', needs: [] },
  { item: 'Sign-in prompts in the app', needs: [] },
  { item: 'Branches', needs: [] },
  { item: 'My branches', needs: [] },
  { item: 'Tags and remotes', needs: [] },
  { item: 'Stash, cherry-pick, revert and reset', needs: [] },
  { item: 'Conflicts view', needs: [] },
  { item: 'Edit and squash commits', needs: ['squash_check', 'squash_selection', 'squash_preview', 'finish_squash', 'rewrite_check', 'rewrite_commits'] },
  { item: 'Worktrees', needs: [] },
  { item: 'Git hooks', needs: [] },
  {
    item: 'AI help',
    needs: [
      'ai_squash_message', 'set_ai_allowed', 'repo_ai', 'set_ai_override', 'cancel_ai', 'ai_message', 'ai_compose', 'commit_plan',
      'stage_plan_commit', 'rekey_plan', 'ai_explain', 'cached_explanation', 'ai_review', 'cached_review', 'ai_explain_branch',
      'cached_branch_explanation', 'ai_resolve',
    ],
  },
  { item: 'Tabs and groups', needs: ['set_groups'] },
  { item: 'Repository library and Start page', needs: [] },
  {
    item: 'Profiles',
    needs: [
      'list_profiles', 'save_profile', 'add_profile_file', 'remove_profile', 'set_global_rules', 'grant_global_consent',
      'move_global_user', 'set_repo_profile', 'repo_identity', 'remove_hand_set_identity',
    ],
  },
  { item: 'Terminal drawer', needs: ['terminal_open', 'terminal_write', 'terminal_resize', 'terminal_ack', 'terminal_close', 'list_shells'] },
  { item: 'Command palette and shortcuts', needs: [] },
  { item: 'Settings', needs: [] },
  { item: 'Open in your editor', needs: [] },
  { item: 'The vorn command', needs: ['cli_status', 'install_cli', 'uninstall_cli'] },
  { item: 'Logs and crash recovery', needs: [] },
  { item: 'Updates', needs: ['update_state', 'check_for_updates', 'download_update', 'cancel_update_download', 'install_update'] },
];

/** The bullet lines of the README's "## Not yet" section, without their "- ". */
export function notYetLines(readme: string): string[] {
  const lines = readme.split(/\r?\n/);
  const start = lines.indexOf('## Not yet');
  if (start < 0) return [];
  const out: string[] = [];
  for (const line of lines.slice(start + 1)) {
    if (line.startsWith('#')) break;
    if (line.startsWith('- ')) out.push(line.slice(2).trim());
  }
  return out;
}

/** Whether a "Not yet" line is about the item: it is the item's name, or starts with it and a colon. */
const beginsWith = (line: string, item: string) => line === item || line.startsWith(`${item}:`);

/**
 * What is wrong with the 1.0.0 notes and the README's "Not yet" section, given the commands
 * the back end lacks; empty when both are true.
 */
export function releaseClaimFaults(notesText: string, readme: string, missing: readonly string[]): string[] {
  const notes = readNotes(notesText);
  if (!notes) return ['the notes are unreadable'];
  const faults: string[] = [];
  if (notes.groups.length !== 1 || notes.groups[0]!.kind !== 'new') faults.push('the notes hold other groups than one "New"');
  const names = RELEASE_ITEMS.map((r) => r.item);
  const absent = new Set(missing);
  const listed = new Set<string>();
  let last = -1;
  for (const { text, detail } of notes.groups.flatMap((g) => g.items)) {
    const at = names.indexOf(text);
    if (at < 0) {
      faults.push(`not an item of the release: ${text}`);
      continue;
    }
    if (at <= last) faults.push(`out of order: ${text}`);
    last = Math.max(last, at);
    listed.add(text);
    if (detail === null) faults.push(`no detail: ${text}`);
    const lacking = RELEASE_ITEMS[at]!.needs.filter((c) => absent.has(c));
    if (lacking.length > 0) faults.push(`listed but missing ${lacking.join(', ')}: ${text}`);
  }
  const notYet = notYetLines(readme);
  for (const item of names) {
    const lines = notYet.filter((l) => beginsWith(l, item));
    if (listed.has(item) && lines.length > 0) faults.push(`listed and still under "Not yet": ${item}`);
    if (!listed.has(item) && lines.length === 0) faults.push(`neither listed nor under "Not yet": ${item}`);
  }
  return faults;
}
