// What the repository dialog decides without drawing: which clipboard texts it offers as
// a URL, where a clone goes, which group it may use, and the texts of clone rows.

import type { RepoLocation, RepoSummary } from '../../api/library';
import type { RepoGroup } from '../../api/settings';
import { errorSentence, type VornErrorKind } from '../../lib/error';
import { GROUP_REPO_LIMIT, findGroup, groupDepth, treeOrder } from '../groups/groups';
import { folderName } from '../../lib/names';
import { cloneName, type CloneJob } from './cloneJobs';
import { REPO_DIALOG_TEXTS } from './texts';

/** The GitHub view's owner is empty for "All". */
export type DialogView = { kind: 'github'; owner: string } | { kind: 'url' } | { kind: 'init' };

export interface DialogRequest {
  view: DialogView;
  group: string | null;
  githubQuery: string;
  /** The clone URL to select in the GitHub view. */
  githubActive: string | null;
  clone: { url: string; parent: string; name: string } | null;
  initPath: string | null;
  notice: string | null;
}

export const dialogRequest = (view: DialogView['kind'], more: Partial<Omit<DialogRequest, 'view'>> = {}): DialogRequest => ({
  view: view === 'github' ? { kind: 'github', owner: '' } : { kind: view },
  group: null,
  githubQuery: '',
  githubActive: null,
  clone: null,
  initPath: null,
  notice: null,
  ...more,
});

/** The dialog on a clone job: a GitHub job selects its repository, a URL job refills the URL view. */
export function cloneRequest(job: CloneJob | null): DialogRequest {
  if (job === null) return dialogRequest('github');
  if (job.source === 'github') return dialogRequest('github', { githubQuery: cloneName(job.req.url) ?? job.req.name, githubActive: job.req.url });
  return dialogRequest('url', { clone: { url: job.req.url, parent: job.req.parent, name: job.req.name } });
}

/** The text when it is a URL the dialog may offer from the clipboard, else null. */
export function clipboardUrl(text: string): string | null {
  const t = text.trim();
  if (t === '' || t.startsWith('-') || /\s|\0/.test(t)) return null;
  const scheme = t.indexOf('://');
  const helper = t.indexOf('::');
  if (helper >= 0 && (scheme < 0 || helper < scheme)) return null;
  if (scheme >= 0) {
    const name = t.slice(0, scheme).toLowerCase();
    if (!['https', 'http', 'ssh', 'git', 'git+ssh', 'ssh+git'].includes(name)) return null;
    const rest = t.slice(scheme + 3);
    const slash = rest.indexOf('/');
    const authority = slash < 0 ? rest : rest.slice(0, slash);
    const at = authority.lastIndexOf('@');
    if (at >= 0) {
      if (name === 'https' || name === 'http') return null;
      if (authority.slice(0, at).includes(':')) return null;
    }
    return t;
  }
  const firstSegment = t.split('/')[0]!;
  const at = firstSegment.lastIndexOf('@');
  if (at >= 0 && firstSegment.slice(0, at).includes(':')) return null;
  const colon = t.indexOf(':');
  if (colon <= 0 || colon === t.length - 1) return null;
  const before = t.slice(0, colon);
  if (/[/\\]/.test(before) || before.length === 1) return null;
  return t;
}

/** Where a clone goes: the folder picked here, the prefill's, the last one when it still exists, else home. */
export function cloneDestination(picked: string | null, prefill: string | null, last: string | null, lastExists: boolean, home: string | null): string | null {
  return picked ?? prefill ?? (last !== null && lastExists ? last : null) ?? home;
}

/** The group new repositories go to: the asked one while it exists and has room. */
export function groupChoice(groups: readonly RepoGroup[], id: string | null): string | null {
  if (id === null) return null;
  const g = findGroup(groups, id);
  return g && g.repos.length < GROUP_REPO_LIMIT ? id : null;
}

export interface GroupSelectOption {
  id: string | null;
  label: string;
  disabled: boolean;
}

/** The footer's group select: "No group", then the groups in tree order, one em space per level; full ones disabled. */
export function groupSelectOptions(groups: readonly RepoGroup[]): GroupSelectOption[] {
  return [
    { id: null, label: REPO_DIALOG_TEXTS.noGroup, disabled: false },
    ...treeOrder(groups).map((g) => ({ id: g.id, label: '\u2003'.repeat(groupDepth(groups, g.id)) + g.name, disabled: g.repos.length >= GROUP_REPO_LIMIT })),
  ];
}

export const notARepoNotice = (folder: string) =>
  `${folderName(folder)} isn't a git repository yet, so Vorn couldn't open it. Create one here, or choose another folder.`;

export function openFailureNotice(folder: string, kind: VornErrorKind): string {
  return kind === 'notARepo' ? notARepoNotice(folder) : errorSentence(kind);
}

export const isNameError = (kind: VornErrorKind) => kind === 'destinationExists' || kind === 'invalidFolderName';

/** The job rows of the URL view: every URL clone but the current one while it failed. */
export function urlRows(jobs: Iterable<CloneJob>, current: number | null): CloneJob[] {
  return [...jobs].filter((j) => j.source === 'url' && !(j.id === current && j.state.kind === 'failed'));
}

export type FooterMode = 'destination' | 'alreadyCloned' | 'finished' | 'create' | 'created';

/** The URL view's footer: finished while the current clone is done and the field is empty. */
export function urlFooterMode(current: CloneJob | null, url: string): FooterMode {
  return current?.state.kind === 'done' && url === '' ? 'finished' : 'destination';
}

export function initFooterMode(created: boolean): FooterMode {
  return created ? 'created' : 'create';
}

export interface FolderDropSource {
  onFolderDrop(handler: (paths: string[]) => void): () => void;
  onFolderHover(handler: (hovering: boolean) => void): () => void;
}

/** Folders dragged over the window light the drop zone; a drop picks the first folder, except while `busy`. */
export function watchFolderDrops(api: FolderDropSource, handlers: { hover: (on: boolean) => void; pick: (path: string) => void }, busy: () => boolean): () => void {
  const stopHover = api.onFolderHover(handlers.hover);
  const stopDrop = api.onFolderDrop((paths) => {
    handlers.hover(false);
    if (paths.length > 0 && !busy()) handlers.pick(paths[0]!);
  });
  return () => {
    stopHover();
    stopDrop();
  };
}

/** Makes a new repository in a folder, which joins the library. */
export function initRepository(api: { initRepo(path: string): Promise<RepoLocation> }, folder: string): Promise<RepoLocation> {
  return api.initRepo(folder);
}

/** Opens a repository the dialog shows (a library copy of a listed repository, or one it just made). */
export function openRepository(api: { openRepo(path: string): Promise<RepoSummary> }, path: string): Promise<RepoSummary> {
  return api.openRepo(path);
}
