// The entries of the file menu every list of changed files opens, with their reasons, and
// the questions of its destructive entries.

import type { FileChange, IgnoreRule, RepoStatus } from '../api/types';
import type { Platform } from '../lib/platform';
import type { MenuEntry } from '../kit/ContextMenu';
import type { IconName } from '../kit/Icon';
import { discardText, lastSegment, writePaths } from '../model/repo/lists';
import { FILE_MENU_TEXTS as MENU_TEXTS, OPERATION_NAMES } from '../model/repo/texts';

export type MenuSubject =
  | { kind: 'conflicted'; path: string }
  | { kind: 'unstaged' | 'staged'; files: FileChange[]; folder: string | null }
  | { kind: 'commit'; sha: string; stash: boolean; files: FileChange[] }
  | { kind: 'range'; sha: string; files: FileChange[] };

export type MenuAction =
  | { kind: 'openEditor'; file: string }
  | { kind: 'openDefault'; file: string }
  | { kind: 'reveal'; file: string }
  | { kind: 'showConflicts'; path: string }
  | { kind: 'markResolved'; path: string }
  | { kind: 'stage'; paths: string[] }
  | { kind: 'unstage'; paths: string[] }
  | { kind: 'stash'; paths: string[] }
  | { kind: 'ignore'; rules: IgnoreRule[] }
  | { kind: 'openVersion'; sha: string; file: string }
  | { kind: 'useVersion'; sha: string; paths: string[] }
  | { kind: 'revert'; sha: string; paths: string[] }
  | { kind: 'copy'; text: string }
  | { kind: 'discard'; paths: string[] };

const ICONS: Record<MenuAction['kind'], IconName> = {
  openEditor: 'code',
  openDefault: 'fileOpen',
  reveal: 'reveal',
  showConflicts: 'merge',
  markResolved: 'check',
  stage: 'plus',
  unstage: 'minus',
  stash: 'stash',
  ignore: 'ignore',
  openVersion: 'commit',
  useVersion: 'download',
  revert: 'undo',
  copy: 'copy',
  discard: 'trash',
};

const subjectFiles = (s: MenuSubject): FileChange[] => (s.kind === 'conflicted' ? [] : s.files);
const folderOf = (s: MenuSubject) => (s.kind === 'unstaged' || s.kind === 'staged' ? s.folder : null);

export function subjectPaths(s: MenuSubject): string[] {
  if (s.kind === 'conflicted') return [s.path];
  const folder = folderOf(s);
  return folder !== null ? [folder] : s.files.map((f) => f.path);
}

/** Why the working tree cannot be written now, or null. */
export function workingTreeReason(status: RepoStatus | null, busy: boolean): string | null {
  if (status?.operation) return MENU_TEXTS.finish(OPERATION_NAMES[status.operation]);
  if (status && status.conflicted.length > 0) return MENU_TEXTS.conflicts;
  if (busy) return MENU_TEXTS.busy;
  return null;
}

const parentFolder = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '.');

/** The extension of a name whose dot is neither its first nor its last character. */
export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1);
}

export function absolutePath(repo: string, rel: string, platform: Platform): string {
  const sep = platform === 'windows' ? '\\' : '/';
  return `${repo.replace(/[\\/]+$/, '')}${sep}${platform === 'windows' ? rel.replaceAll('/', '\\') : rel}`;
}

export interface MenuContext {
  repo: string;
  platform: Platform;
  status: RepoStatus | null;
  busy: boolean;
}

type Entry = MenuEntry<MenuAction>;
let keyCounter = 0;
const item = (label: string, action: MenuAction, disabled: string | null = null, danger = false): Entry => ({
  kind: 'item',
  key: `${action.kind}:${label}`,
  label,
  action,
  disabled,
  icon: ICONS[action.kind],
  danger,
});

export function menuEntries(s: MenuSubject, c: MenuContext): Entry[] {
  const groups: Entry[][] = [];
  const paths = subjectPaths(s);
  const files = subjectFiles(s);
  const folder = folderOf(s);
  const reveal = MENU_TEXTS.reveal[c.platform];
  const wt = workingTreeReason(c.status, c.busy);
  const n = paths.length;

  // Open
  if (folder !== null) groups.push([item(reveal, { kind: 'reveal', file: folder })]);
  else if (n > 1) {
    const first = paths[0]!;
    groups.push([
      item(MENU_TEXTS.openEditor, { kind: 'openEditor', file: first }, MENU_TEXTS.pickOne),
      item(MENU_TEXTS.openDefault, { kind: 'openDefault', file: first }, MENU_TEXTS.pickOne),
      item(reveal, { kind: 'reveal', file: first }, MENU_TEXTS.pickOne),
    ]);
  } else if (n === 1) {
    const path = paths[0]!;
    const gone = (s.kind === 'unstaged' || s.kind === 'staged') && files[0]?.status === 'deleted';
    groups.push([
      item(MENU_TEXTS.openEditor, { kind: 'openEditor', file: path }, gone ? MENU_TEXTS.notOnDisk : null),
      item(MENU_TEXTS.openDefault, { kind: 'openDefault', file: path }, gone ? MENU_TEXTS.notOnDisk : null),
      item(reveal, { kind: 'reveal', file: gone ? parentFolder(path) : path }),
    ]);
  }

  // Status
  if (s.kind === 'conflicted') {
    const busy = c.busy ? MENU_TEXTS.busy : null;
    groups.push([
      item(MENU_TEXTS.showConflicts, { kind: 'showConflicts', path: s.path }, busy),
      item(MENU_TEXTS.markResolved, { kind: 'markResolved', path: s.path }, busy),
    ]);
  } else if (s.kind === 'unstaged' || s.kind === 'staged') {
    const moved = folder !== null ? [folder] : writePaths(files);
    const many = folder === null && files.length > 1;
    if (s.kind === 'unstaged') groups.push([item(many ? `Stage ${files.length} files` : 'Stage', { kind: 'stage', paths: moved }, wt)]);
    else groups.push([item(many ? `Unstage ${files.length} files` : 'Unstage', { kind: 'unstage', paths: moved }, wt)]);
    // Stash
    const stashLabel = folder !== null ? 'Stash this folder' : many ? `Stash ${files.length} files` : 'Stash this file';
    groups.push([item(stashLabel, { kind: 'stash', paths: moved }, wt)]);
    // Ignore
    const ignore: Entry[] = [];
    if (folder !== null) ignore.push(item(`Ignore folder ${folder}/`, { kind: 'ignore', rules: [{ kind: 'folder', path: folder }] }));
    else if (many) ignore.push(item(`Ignore these ${files.length} files`, { kind: 'ignore', rules: files.map((f) => ({ kind: 'file', path: f.path })) }));
    else if (files.length === 1) {
      const path = files[0]!.path;
      const name = lastSegment(path);
      ignore.push(item(`Ignore ${name}`, { kind: 'ignore', rules: [{ kind: 'file', path }] }));
      const ext = extensionOf(name);
      if (ext !== null) ignore.push(item(`Ignore all *.${ext}`, { kind: 'ignore', rules: [{ kind: 'extension', ext }] }));
      if (path.includes('/')) {
        const dir = parentFolder(path);
        ignore.push(item(`Ignore folder ${dir}/`, { kind: 'ignore', rules: [{ kind: 'folder', path: dir }] }));
      }
    }
    groups.push([{ kind: 'submenu', key: 'ignore', label: MENU_TEXTS.ignore, entries: ignore, disabled: wt }]);
  } else if ((s.kind === 'commit' || s.kind === 'range') && files.length > 0) {
    const first = files[0]!;
    const open = files.length > 1 ? MENU_TEXTS.pickOne : first.status === 'deleted' ? MENU_TEXTS.deletedHere : null;
    const version: Entry[] = [
      item(MENU_TEXTS.openVersion, { kind: 'openVersion', sha: s.sha, file: first.path }, open),
      item(MENU_TEXTS.useVersion, { kind: 'useVersion', sha: s.sha, paths: files.map((f) => f.path) }, wt),
    ];
    if (s.kind === 'commit' && !s.stash) version.push(item(MENU_TEXTS.revertFile, { kind: 'revert', sha: s.sha, paths: files.map((f) => f.path) }, wt));
    groups.push(version);
  }

  // Copy
  if (n > 0) {
    const several = n > 1;
    groups.push([
      item(several ? 'Copy paths' : 'Copy path', { kind: 'copy', text: paths.map((p) => absolutePath(c.repo, p, c.platform)).join('\n') }),
      item(several ? 'Copy relative paths' : 'Copy relative path', { kind: 'copy', text: paths.join('\n') }),
      item(folder !== null ? 'Copy folder name' : several ? 'Copy file names' : 'Copy file name', { kind: 'copy', text: paths.map(lastSegment).join('\n') }),
    ]);
  }

  // Discard
  if (s.kind === 'unstaged') {
    const label =
      folder === null && files.length > 1
        ? `Discard changes to ${files.length} files\u2026`
        : folder === null && files.length === 1 && files[0]!.status === 'added'
          ? 'Delete file\u2026'
          : 'Discard changes\u2026';
    groups.push([item(label, { kind: 'discard', paths: folder !== null ? [folder] : writePaths(files) }, wt, true)]);
  }

  const out: Entry[] = [];
  for (const g of groups) {
    if (g.length === 0) continue;
    if (out.length > 0) out.push({ kind: 'separator', key: `sep${++keyCounter}` });
    out.push(...g);
  }
  return out;
}

/** The discard question for what is still unstaged of the subject, or null when nothing is left. */
export function discardQuestion(s: MenuSubject & { kind: 'unstaged' }, status: RepoStatus | null): { text: string; paths: string[] } | null {
  const live = status
    ? s.folder !== null
      ? status.unstaged.filter((f) => f.path.startsWith(`${s.folder}/`))
      : s.files.filter((f) => status.unstaged.some((u) => u.path === f.path))
    : s.files;
  if (live.length === 0) return null;
  return { text: discardText(live, s.folder), paths: s.folder !== null ? [s.folder] : writePaths(live) };
}

const nFiles = (n: number) => `${n} ${n === 1 ? 'file' : 'files'}`;

export function versionQuestion(kind: 'useVersion' | 'revert', sha: string, paths: readonly string[]): { text: string; confirm: string } {
  const short = sha.slice(0, 7);
  if (kind === 'useVersion') {
    return {
      confirm: 'Use this version',
      text:
        paths.length === 1
          ? `Replace ${paths[0]} with its version from ${short}? Uncommitted changes to it are lost.`
          : `Replace ${nFiles(paths.length)} with their versions from ${short}? Uncommitted changes to them are lost.`,
    };
  }
  return {
    confirm: 'Revert',
    text:
      paths.length === 1
        ? `Put ${paths[0]} back as it was before ${short}? Uncommitted changes to it are lost.`
        : `Put ${nFiles(paths.length)} back as they were before ${short}? Uncommitted changes to them are lost.`,
  };
}

export function untrackQuestion(rules: readonly IgnoreRule[]): string {
  if (rules.length === 1 && rules[0]!.kind === 'file') return `Stop tracking ${rules[0]!.path} and ignore it? It stays on disk.`;
  return 'Some files this matches are tracked. Stop tracking them and ignore them? They stay on disk.';
}
