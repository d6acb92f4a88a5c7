// Edits of commit messages and authors that wait to be applied: kept per repository and
// branch against the branch tip they were made on, and applied in one rewrite of the
// branch, after a yes when the edited commits are already pushed.

import type { Profile } from '../../api/profiles';
import type { RewriteCheck, RewriteRequest, RewriteResult } from '../../api/squash';
import { reportFailure, toApiError } from '../../lib/error';
import { Store } from '../../lib/store';
import type { Notice } from '../repo/operations';
import { EDIT_TEXTS } from './texts';

export interface CommitState {
  message: string;
  authorName: string;
  authorEmail: string;
}

export interface Edit {
  summary: string;
  body: string;
  /** The identity profile file to author the commit as, or null to keep its author. */
  profile: string | null;
  /** The upstream that already holds this commit, or null. */
  upstream: string | null;
  original: CommitState;
}

export interface BranchEdits {
  branch: string;
  /** The branch tip the edits were made against. */
  head: string;
  edits: ReadonlyMap<string, Edit>;
}

type Edits = ReadonlyMap<string, ReadonlyMap<string, BranchEdits>>;

/** A message as its summary (up to the first line break) and body (leading blank lines removed). */
export function splitCommitMessage(message: string): { summary: string; body: string } {
  const cut = message.indexOf('\n');
  if (cut < 0) return { summary: message, body: '' };
  return { summary: message.slice(0, cut), body: message.slice(cut + 1).replace(/^(?:[ \t]*\r?\n)+/, '') };
}

/** Summary and body as the commit form joins them. */
export function joinCommitMessage(summary: string, body: string): string {
  return body.trim() === '' ? summary : `${summary}\n\n${body}`;
}

const trimEnd = (s: string) => s.replace(/\s+$/, '');

/** Whether the edit gives the commit another message (trailing white space does not count). */
export function changesMessage(edit: Pick<Edit, 'summary' | 'body' | 'original'>): boolean {
  const now = splitCommitMessage(edit.original.message);
  return trimEnd(joinCommitMessage(edit.summary, edit.body)) !== trimEnd(joinCommitMessage(now.summary, now.body));
}

const sameEdit = (a: Edit, b: Edit) =>
  a.summary === b.summary &&
  a.body === b.body &&
  a.profile === b.profile &&
  a.upstream === b.upstream &&
  a.original.message === b.original.message &&
  a.original.authorName === b.original.authorName &&
  a.original.authorEmail === b.original.authorEmail;

// ---- What the details show ------------------------------------------------------------------

/** The author picker's entry that keeps the commit's own author. */
export const KEEP_AUTHOR = 'keep';

export interface Person {
  name: string;
  email: string;
}

/** A profile as the author of a commit: its name in commits, else its own name. */
export const profileAuthor = (p: Profile): Person => ({ name: p.userName ?? p.name, email: p.email ?? '' });

/** The commit as its waiting edit will write it: the edited message, and the author of the edit's profile while that profile is listed. */
export function shownCommit(commit: CommitState, pending: Edit | null, profiles: readonly Profile[]): { message: string; author: Person } {
  const own = { name: commit.authorName, email: commit.authorEmail };
  if (pending === null) return { message: commit.message, author: own };
  const profile = pending.profile === null ? null : (profiles.find((p) => p.file === pending.profile) ?? null);
  return { message: joinCommitMessage(pending.summary, pending.body), author: profile ? profileAuthor(profile) : own };
}

/**
 * Picking in the author picker outside the edit form: a profile starts editing with it; the
 * commit's own author (kept, or a profile with its name and e-mail) starts editing only to undo
 * another author that a waiting edit set. Null: nothing to do.
 */
export function outsidePick(key: string, author: Person, pending: Edit | null, profiles: readonly Profile[]): { profile: string | null } | null {
  const profile = key === KEEP_AUTHOR ? null : (profiles.find((p) => p.file === key) ?? null);
  if (key !== KEEP_AUTHOR && profile === null) return null;
  if (profile !== null) {
    const as = profileAuthor(profile);
    const same = as.name === author.name && as.email.toLowerCase() === author.email.toLowerCase();
    if (!same) return { profile: profile.file };
  }
  return pending !== null && pending.profile !== null ? { profile: null } : null;
}

export class EditStore extends Store<Edits> {
  constructor() {
    super(new Map());
  }

  /** The branch's pending edits, or (branch null) none. */
  entry(path: string, branch: string | null): BranchEdits | null {
    return branch === null ? null : (this.get().get(path)?.get(branch) ?? null);
  }

  private write(path: string, branch: string, next: BranchEdits | null): void {
    const repos = new Map(this.get());
    const branches = new Map(repos.get(path) ?? []);
    if (next === null || next.edits.size === 0) branches.delete(branch);
    else branches.set(branch, next);
    if (branches.size === 0) repos.delete(path);
    else repos.set(path, branches);
    this.set(repos);
  }

  put(path: string, branch: string, head: string, sha: string, edit: Edit): void {
    const entry = this.entry(path, branch);
    if (!changesMessage(edit) && edit.profile === null) return this.remove(path, branch, sha);
    const old = entry?.edits.get(sha);
    if (old && sameEdit(old, edit)) return;
    const edits = new Map(entry?.edits ?? []);
    edits.set(sha, edit);
    this.write(path, branch, { branch, head: entry?.head ?? head, edits });
  }

  remove(path: string, branch: string, sha: string): void {
    const entry = this.entry(path, branch);
    if (!entry?.edits.has(sha)) return;
    const edits = new Map(entry.edits);
    edits.delete(sha);
    this.write(path, branch, { ...entry, edits });
  }

  retarget(path: string, branch: string, head: string): void {
    const entry = this.entry(path, branch);
    if (entry && entry.head !== head) this.write(path, branch, { ...entry, head });
  }

  clear(path: string, branch: string): void {
    if (this.entry(path, branch)) this.write(path, branch, null);
  }
}

/** The rewrite request of a branch's pending edits. */
export function rewriteRequest(entry: BranchEdits, allowPushed: boolean): RewriteRequest {
  return {
    branch: entry.branch,
    head: entry.head,
    edits: [...entry.edits].map(([sha, e]) => ({ sha, message: changesMessage(e) ? joinCommitMessage(e.summary.trim(), e.body) : null, profile: e.profile })),
    allowPushed,
  };
}

// ---- Applying ------------------------------------------------------------------------------

export interface RewriteApi {
  rewriteCommits(path: string, req: RewriteRequest): Promise<RewriteResult>;
  rewriteCheck(path: string, sha: string): Promise<RewriteCheck>;
}

export interface RewriteHooks {
  /** The checked-out branch, or null. */
  branch(): string | null;
  /** A write or operation runs in the tab. */
  busy(): boolean;
  selected(): string | null;
  select(sha: string): void;
  report(notice: Notice): void;
  /** The branch's current tip, read afresh; null when it cannot be read. */
  head(branch: string): Promise<string | null>;
  refetchHistory(): void;
}

export interface RewriteView {
  branch: string | null;
  applying: boolean;
  error: string | null;
  /** The upstream whose force push waits for a yes. */
  confirm: string | null;
}

export class RewriteFlow extends Store<RewriteView> {
  private token = 0;

  constructor(
    private readonly api: RewriteApi,
    private readonly path: string,
    private readonly edits: EditStore,
    private readonly hooks: RewriteHooks,
  ) {
    super({ branch: null, applying: false, error: null, confirm: null });
  }

  /** Another branch checked out: its error and question go. */
  branchChanged(branch: string | null): void {
    const v = this.get();
    if (v.branch !== branch) this.set({ ...v, branch, error: null, confirm: null });
  }

  async apply(allowPushed = false): Promise<void> {
    const branch = this.hooks.branch();
    const v = this.get();
    if (v.applying || this.hooks.busy() || branch === null) return;
    const entry = this.edits.entry(this.path, branch);
    if (entry === null) return;
    const token = ++this.token;
    this.set({ branch, applying: true, error: null, confirm: null });
    let answer: RewriteResult;
    try {
      answer = await this.api.rewriteCommits(this.path, rewriteRequest(entry, allowPushed));
    } catch (e) {
      const kind = toApiError(e).kind;
      let upstream: string | null = null;
      if (kind === 'rewritesPushed') upstream = await this.firstUpstream([...entry.edits.keys()]);
      if (kind === 'branchMoved' && token === this.token && this.hooks.branch() === branch) {
        const head = await this.hooks.head(branch);
        if (head !== null && token === this.token) this.edits.retarget(this.path, branch, head);
      }
      if (token !== this.token) return;
      const same = this.hooks.branch() === branch;
      this.set({ branch: this.hooks.branch(), applying: false, error: same && upstream !== null ? null : kind, confirm: same ? upstream : null });
      return;
    }
    this.edits.clear(this.path, branch);
    if (token !== this.token) return;
    this.set({ ...this.get(), applying: false });
    const selected = this.hooks.selected();
    const moved = answer.rewritten.find((r) => r.from === selected);
    if (moved) this.hooks.select(moved.to);
    if (answer.pushed) this.hooks.report({ kind: 'rewritten', count: answer.rewritten.length, branch: answer.pushed.branch, upstream: answer.pushed.upstream, expect: answer.pushed.expect });
    this.hooks.refetchHistory();
  }

  private async firstUpstream(shas: string[]): Promise<string | null> {
    const answers = await Promise.all(
      shas.map((sha) =>
        this.api.rewriteCheck(this.path, sha).then(
          (c) => c.upstream,
          (e) => {
            reportFailure('rewriteCheck', toApiError(e).kind);
            return null;
          },
        ),
      ),
    );
    return answers.find((u) => u !== null) ?? null;
  }

  dismiss(): void {
    this.set({ ...this.get(), confirm: null });
  }

  discard(): void {
    const branch = this.hooks.branch();
    if (this.get().applying || branch === null) return;
    this.edits.clear(this.path, branch);
    this.set({ ...this.get(), error: null, confirm: null });
  }
}

// ---- Editing one commit ----------------------------------------------------------------------

export type CommitEditState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'editing'; summary: string; body: string; profile: string | null; upstream: string | null; branch: string; head: string; focus: 'summary' | 'body' }
  | { kind: 'refused'; error: string };

export interface CommitFacts {
  sha: string;
  message: string;
  authorName: string;
  authorEmail: string;
}

/** The edit form of the selected commit: checked against its branch first, saved into the pending edits. */
export class CommitEditor extends Store<CommitEditState> {
  private token = 0;

  constructor(
    private readonly api: Pick<RewriteApi, 'rewriteCheck'>,
    private readonly path: string,
    private readonly edits: EditStore,
    /** The branch tip the edit is made against, when known. */
    private readonly head: (branch: string) => string | null,
    /** Profile files that exist; a requested one that is missing is not kept. */
    private readonly profileExists: (file: string) => boolean,
  ) {
    super({ kind: 'idle' });
  }

  /** Why editing cannot start now, or null. */
  static reason(applying: boolean, branchLoading: boolean): string | null {
    if (applying) return EDIT_TEXTS.busy;
    if (branchLoading) return EDIT_TEXTS.loadingBranch;
    return null;
  }

  /** `profile`: the profile to author as, null to keep the commit's author, absent for the waiting edit's choice. */
  async start(commit: CommitFacts, focus: 'summary' | 'body', profile?: string | null): Promise<void> {
    const token = ++this.token;
    this.set({ kind: 'checking' });
    let check: RewriteCheck;
    try {
      check = await this.api.rewriteCheck(this.path, commit.sha);
    } catch (e) {
      if (token === this.token) this.set({ kind: 'refused', error: toApiError(e).kind });
      return;
    }
    if (token !== this.token) return;
    const head = this.head(check.branch);
    if (head === null) return this.set({ kind: 'refused', error: 'noSuchRef' });
    const pending = this.edits.entry(this.path, check.branch)?.edits.get(commit.sha) ?? null;
    const text = pending ?? splitCommitMessage(commit.message);
    const wanted = profile === undefined ? (pending?.profile ?? null) : profile;
    this.set({
      kind: 'editing',
      summary: text.summary,
      body: text.body,
      profile: wanted !== null && this.profileExists(wanted) ? wanted : null,
      upstream: check.upstream,
      branch: check.branch,
      head: this.edits.entry(this.path, check.branch)?.head ?? head,
      focus,
    });
  }

  change(fields: Partial<{ summary: string; body: string; profile: string | null }>): void {
    const s = this.get();
    if (s.kind === 'editing') this.set({ ...s, ...fields, summary: (fields.summary ?? s.summary).replace(/\r?\n/g, ' ') });
  }

  /** Why "Save edit" cannot be pressed, or null. */
  saveReason(): string | null {
    const s = this.get();
    return s.kind === 'editing' && s.summary.trim() === '' ? EDIT_TEXTS.writeSummary : null;
  }

  save(commit: CommitFacts): void {
    const s = this.get();
    if (s.kind !== 'editing' || this.saveReason() !== null) return;
    this.edits.put(this.path, s.branch, s.head, commit.sha, {
      summary: s.summary,
      body: s.body,
      profile: s.profile,
      upstream: s.upstream,
      original: { message: commit.message, authorName: commit.authorName, authorEmail: commit.authorEmail },
    });
    this.cancel();
  }

  cancel(): void {
    this.token++;
    this.set({ kind: 'idle' });
  }
}
