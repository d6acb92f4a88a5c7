// The remote dialog's form: its first values, when it may be saved, the request it sends,
// where a refusal is shown; the URL test that only ever shows the latest answer; and the
// upstream picker's list.

import { reportFailure, toApiError } from '../../lib/error';
import type { Api } from '../../api/client';
import type { AddRemoteRequest, EditRemoteRequest, RefList } from '../../api/types';
import type { ForkParent } from '../../api/remotes';
import type { Op } from '../repo/operations';
import { cloneAddress, otherTransport, remoteKey, remoteNameProblem, remoteWebPage, suggestRemoteName } from '../../lib/remotes';
import { REMOTE_TEXTS } from './texts';

export type RemoteRecord = RefList['remotes'][number];

export interface RemoteForm {
  name: string;
  url: string;
  pushUrl: string;
}

export type FieldName = 'url' | 'name' | 'pushUrl' | 'form';

export interface FieldError {
  field: FieldName;
  kind: string;
}

export function initialForm(remotes: readonly RemoteRecord[], editing: RemoteRecord | null): RemoteForm {
  if (editing === null) return { name: suggestRemoteName(remotes.map((r) => r.name)), url: '', pushUrl: '' };
  return { name: editing.name, url: editing.url ?? '', pushUrl: editing.pushUrls[0] ?? '' };
}

/** Several push URLs cannot be edited here: the field is off and stays as it is. */
export const pushUrlLocked = (editing: RemoteRecord | null) => editing !== null && editing.pushUrls.length > 1;

/** The sentence of what is wrong with the name, or null; keeping an edited remote's own name is fine. */
export function nameProblem(form: RemoteForm, remotes: readonly RemoteRecord[], editing: RemoteRecord | null): string | null {
  const others = remotes.filter((r) => r.name !== editing?.name).map((r) => r.name);
  return remoteNameProblem(form.name, others);
}

export function canSave(form: RemoteForm, remotes: readonly RemoteRecord[], editing: RemoteRecord | null, saving: boolean): boolean {
  if (saving || form.name === '' || nameProblem(form, remotes, editing) !== null) return false;
  if (editing === null) return form.url.trim() !== '';
  const urlChanged = form.url !== (editing.url ?? '');
  if (form.url.trim() === '' && urlChanged) return false;
  const pushChanged = !pushUrlLocked(editing) && form.pushUrl !== (editing.pushUrls[0] ?? '');
  return urlChanged || form.name !== editing.name || pushChanged;
}

/** The stored URL carries sign-in details and is unchanged: it cannot be tested. */
export const cannotTest = (form: RemoteForm, editing: RemoteRecord | null) =>
  editing !== null && editing.urlHasCredentials && form.url === (editing.url ?? '');

/** The repository's remote on GitHub's web site: "origin" among them, else the first. */
export function githubRemote(remotes: readonly RemoteRecord[]): (RemoteRecord & { url: string }) | null {
  const on = remotes.filter((r): r is RemoteRecord & { url: string } => r.url !== null && (remoteWebPage(r.url)?.startsWith('https://github.com/') ?? false));
  return on.find((r) => r.name === 'origin') ?? on[0] ?? null;
}

/** The fork parent to offer as "upstream", in the GitHub remote's transport; null when a remote already points at it. */
/** The repository a GitHub remote was forked from; a failure counts as no parent. */
export function forkParent(api: Pick<Api, 'githubForkParent'>, path: string, url: string): Promise<ForkParent | null> {
  return api.githubForkParent(path, url).catch((e: unknown) => {
    reportFailure('githubForkParent', toApiError(e).kind);
    return null;
  });
}

export function parentOffer(parent: ForkParent | null, remotes: readonly RemoteRecord[], githubUrl: string): { label: string; url: string } | null {
  if (parent === null) return null;
  const key = (url: string) => remoteKey(url).toLowerCase();
  const parentKeys = new Set([key(parent.httpsUrl), key(parent.sshUrl)]);
  if (remotes.some((r) => r.url !== null && parentKeys.has(key(r.url)))) return null;
  const ssh = otherTransport(githubUrl)?.to === 'https';
  return { label: REMOTE_TEXTS.addUpstream(parent.fullName), url: ssh ? parent.sshUrl : parent.httpsUrl };
}

/** The switch between HTTPS and SSH a known host's URL offers. */
export function transportSwitch(url: string): { label: string; url: string } | null {
  const other = otherTransport(url);
  if (other === null) return null;
  return { label: other.to === 'ssh' ? REMOTE_TEXTS.useSsh : REMOTE_TEXTS.useHttps, url: other.url };
}

export type SaveRequest = { kind: 'add'; req: AddRemoteRequest } | { kind: 'edit'; req: EditRemoteRequest };

/** The request, or the field whose URL git cannot use. */
export function saveRequest(form: RemoteForm, editing: RemoteRecord | null): SaveRequest | FieldError {
  const url = form.url.trim();
  const push = form.pushUrl.trim();
  const urlSent = editing === null || form.url !== (editing.url ?? '');
  if (urlSent && cloneAddress(url) === null) return { field: 'url', kind: 'invalidUrl' };
  if (editing === null) {
    if (push !== '' && cloneAddress(push) === null) return { field: 'pushUrl', kind: 'invalidUrl' };
    return { kind: 'add', req: { name: form.name, url, pushUrl: push === '' ? null : push } };
  }
  let pushUrl: EditRemoteRequest['pushUrl'] = { kind: 'keep' };
  if (!pushUrlLocked(editing) && form.pushUrl !== (editing.pushUrls[0] ?? '')) {
    if (push !== '' && cloneAddress(push) === null) return { field: 'pushUrl', kind: 'invalidUrl' };
    pushUrl = push === '' ? { kind: 'clear' } : { kind: 'set', url: push };
  }
  return {
    kind: 'edit',
    req: { name: editing.name, newName: form.name === editing.name ? null : form.name, url: urlSent ? url : null, pushUrl },
  };
}

/** A save's outcome for the dialog: nothing on success, else the field and kind; a run refused because another change runs is `repoBusy` on the form. */
export function saveFailure(kind: string | null | undefined, request: SaveRequest): FieldError | null {
  if (kind === null) return null;
  if (kind === undefined) return { field: 'form', kind: 'repoBusy' };
  return { field: failureField(kind, request), kind };
}

/**
 * Runs a save in the network slot, so it never overlaps a fetch or push, and inside it through
 * the operation runner, which leaves a failure to the dialog while the dialog is still open.
 * Answers null when it worked, undefined when refused, else the failure's kind.
 */
export async function runRemoteSave(
  request: SaveRequest,
  slot: { whileIdle<T>(task: () => Promise<T>): Promise<T | null> },
  runner: { run(op: Op, options: { handled: (kind: string) => boolean }): Promise<{ ok: boolean; error?: string } | null> },
  open: () => boolean,
): Promise<string | null | undefined> {
  const op: Op = request.kind === 'add' ? { kind: 'addRemote', req: request.req } : { kind: 'editRemote', req: request.req };
  const r = await slot.whileIdle(() => runner.run(op, { handled: open }));
  if (r === null) return undefined;
  return r.ok ? null : (r.error ?? 'unknown');
}

/** Where a refused save is shown. */
export function failureField(kind: string, request: SaveRequest): FieldName {
  if (kind === 'invalidRemoteName' || kind === 'remoteExists') return 'name';
  if (kind === 'severalUrls') return 'url';
  if (kind !== 'invalidUrl') return 'form';
  const urlSent = request.kind === 'add' || request.req.url !== null;
  const pushSent = request.kind === 'add' ? request.req.pushUrl !== null : request.req.pushUrl.kind === 'set';
  if (urlSent && pushSent) return 'form';
  return pushSent ? 'pushUrl' : 'url';
}

// ---- Testing a URL ----------------------------------------------------------------------------

export type TestState = { kind: 'idle' } | { kind: 'running' } | { kind: 'reached'; heads: number } | { kind: 'failed'; error: string };

export interface TestApi {
  testRemoteUrl(path: string, url: string): Promise<{ heads: number }>;
  cancelRemoteTest(path: string): Promise<boolean>;
}

/** One test at a time: a new one waits for the last request to settle, and only the latest is shown. */
export class UrlTester {
  private seq = 0;
  private last: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly api: TestApi,
    private readonly path: string,
    private readonly show: (state: TestState) => void,
    private readonly log: (kind: string) => void,
  ) {}

  start(url: string): void {
    const n = ++this.seq;
    this.show({ kind: 'running' });
    const previous = this.last;
    const run = previous.then(async () => {
      if (n !== this.seq) return;
      try {
        const answer = await this.api.testRemoteUrl(this.path, url.trim());
        if (n === this.seq) this.show({ kind: 'reached', heads: answer.heads });
      } catch (e) {
        if (n !== this.seq) return;
        const kind = toApiError(e).kind;
        if (kind === 'cancelled') return this.show({ kind: 'idle' });
        this.log(kind);
        this.show({ kind: 'failed', error: kind });
      }
    });
    this.last = run.catch(() => undefined);
  }

  /** Stops a running test; its answer is no longer shown. */
  cancel(running: boolean): void {
    this.seq++;
    this.show({ kind: 'idle' });
    if (running) void this.api.cancelRemoteTest(this.path).catch(() => undefined);
  }
}

// ---- The upstream picker ---------------------------------------------------------------------

export const PICKER_LIMIT = 200;

export interface PickerList {
  shown: string[];
  more: boolean;
}

export function pickerList(branches: readonly { remote: string; name: string }[], filter: string): PickerList {
  const needle = filter.trim().toLowerCase();
  const all = branches.map((b) => `${b.remote}/${b.name}`).filter((s) => s.toLowerCase().includes(needle));
  return { shown: all.slice(0, PICKER_LIMIT), more: all.length > PICKER_LIMIT };
}

/** The full name `set_upstream` takes for a listed "{remote}/{name}". */
export function upstreamRef(branches: readonly { remote: string; name: string }[], shown: string): string | null {
  const b = branches.find((x) => `${x.remote}/${x.name}` === shown);
  return b ? `refs/remotes/${b.remote}/${b.name}` : null;
}
