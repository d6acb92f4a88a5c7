// The conflict state of one repository tab: which stop it belongs to, the selected file and
// its read version, and the region choices made on it, written as soon as a file is whole.

import type { Api } from '../../api/client';
import type { ConflictFile, RegionChoice, RepoStatus } from '../../api/types';
import { reportFailure, toApiError } from '../../lib/error';
import { Store } from '../../lib/store';
import type { WriteStep } from '../repo/status';
import { REGION_KINDS, firstOpenRegion, nextOpenRegion, regionsOf, sameStop, stopKey } from './model';

export type ConflictApi = Pick<Api, 'readConflictFile' | 'resolveRegions' | 'takeSide' | 'markResolved'>;
export type Submit = (label: string, step: WriteStep, force?: boolean) => Promise<string | null | undefined>;

export interface Draft {
  fingerprint: string;
  choices: ReadonlyMap<number, RegionChoice>;
  fromAi: ReadonlySet<number>;
}

export interface Problem {
  file: string;
  kind: string;
  from: 'read' | 'other';
}

export interface ConflictView {
  open: boolean;
  selected: string | null;
  stop: string | null;
  startedWith: readonly string[];
  loaded: ConflictFile | null;
  drafts: ReadonlyMap<string, Draft>;
  notice: 'fileChanged' | null;
  problem: Problem | null;
  /** The focused region of each file the user has looked at. */
  focus: ReadonlyMap<string, number>;
}

export type WriteOutcome = 'written' | 'notWritten' | 'failed';

const EMPTY: ConflictView = {
  open: false,
  selected: null,
  stop: null,
  startedWith: [],
  loaded: null,
  drafts: new Map(),
  notice: null,
  problem: null,
  focus: new Map(),
};

const STALE = new Set(['staleDiff', 'regionChoicesMismatch']);

const without = <K, V>(map: ReadonlyMap<K, V>, key: K): ReadonlyMap<K, V> => {
  if (!map.has(key)) return map;
  const next = new Map(map);
  next.delete(key);
  return next;
};

export class ConflictState extends Store<ConflictView> {
  private status: RepoStatus | null = null;
  private reads = 0;
  private readonly latestRead = new Map<string, number>();
  private readonly writing = new Set<string>();

  constructor(
    private readonly api: ConflictApi,
    private readonly path: string,
    private readonly submit: Submit,
  ) {
    super(EMPTY);
  }

  // ---- Following the status -----------------------------------------------------------------

  observe(status: RepoStatus): void {
    this.status = status;
    const s = this.get();
    const key = stopKey(status);
    const paths = status.conflicted.map((c) => c.path);
    const first = paths[0] ?? null;
    if (key === null) {
      if (s.stop !== null || s.open || s.selected !== null) this.set(EMPTY);
      return;
    }
    if (s.stop === null) {
      this.set({ ...s, stop: key, startedWith: paths, selected: s.selected ?? (s.open ? first : null) });
    } else if (!sameStop(s.stop, s.startedWith, status, key)) {
      const selected = s.selected !== null && paths.includes(s.selected) ? s.selected : first;
      this.set({ ...EMPTY, open: s.open, stop: key, startedWith: paths, selected });
    } else {
      const keep = <V,>(m: ReadonlyMap<string, V>) => ([...m.keys()].every((p) => paths.includes(p)) ? m : new Map([...m].filter(([p]) => paths.includes(p))));
      const moved = s.selected !== null && !paths.includes(s.selected);
      this.set({
        ...s,
        drafts: keep(s.drafts),
        focus: keep(s.focus),
        ...(moved ? { selected: first, loaded: null, problem: null } : {}),
      });
    }
    this.readSelected();
  }

  // ---- The view and its selection -------------------------------------------------------------

  show(file: string | null = null): void {
    const s = this.get();
    const paths = this.status?.conflicted.map((c) => c.path) ?? [];
    const selected = file ?? (s.open && s.selected !== null ? s.selected : (paths[0] ?? s.selected));
    this.set({ ...s, open: true, selected });
    this.readSelected();
  }

  close(): void {
    if (this.get().open) this.set({ ...this.get(), open: false });
  }

  select(file: string): void {
    if (this.get().selected === file) return;
    this.set({ ...this.get(), selected: file });
    this.readSelected();
  }

  /** The read version of the selected file, once it is there. */
  file(): ConflictFile | null {
    const s = this.get();
    return s.loaded !== null && s.loaded.file === s.selected ? s.loaded : null;
  }

  fileError(): string | null {
    const s = this.get();
    return s.problem !== null && s.problem.file === s.selected ? s.problem.kind : null;
  }

  draft(file: string): Draft | null {
    return this.get().drafts.get(file) ?? null;
  }

  isWriting(file: string): boolean {
    return this.writing.has(file);
  }

  focused(file: string): number {
    const s = this.get();
    const at = s.focus.get(file);
    if (at !== undefined) return at;
    const f = this.file();
    if (!f || f.file !== file) return 0;
    const d = this.currentDraft(f);
    return firstOpenRegion(regionsOf(f).length, (i) => d?.choices.has(i) ?? false);
  }

  setFocus(file: string, index: number): void {
    const s = this.get();
    if (s.focus.get(file) !== index) this.set({ ...s, focus: new Map(s.focus).set(file, index) });
  }

  dismissNotice(): void {
    if (this.get().notice !== null) this.set({ ...this.get(), notice: null });
  }

  private conflicts(file: string): boolean {
    return this.status === null || this.status.conflicted.some((c) => c.path === file);
  }

  private regionCapable(file: string): boolean {
    const c = this.status?.conflicted.find((x) => x.path === file);
    return c === undefined || REGION_KINDS.has(c.kind);
  }

  private readSelected(): void {
    const s = this.get();
    if (s.open && s.selected !== null && this.conflicts(s.selected) && this.regionCapable(s.selected)) void this.read(s.selected);
  }

  private async read(file: string): Promise<void> {
    const n = ++this.reads;
    this.latestRead.set(file, n);
    let loaded: ConflictFile;
    try {
      loaded = await this.api.readConflictFile(this.path, file);
    } catch (e) {
      if (this.latestRead.get(file) !== n) return;
      const kind = toApiError(e).kind;
      reportFailure('readConflictFile', kind);
      this.set({ ...this.get(), problem: { file, kind, from: 'read' }, loaded: null });
      return;
    }
    const s = this.get();
    if (this.latestRead.get(file) !== n || s.selected !== file) return;
    const problem = s.problem?.from === 'read' ? null : s.problem;
    const old = s.drafts.get(file);
    const dropped = old !== undefined && old.fingerprint !== loaded.fingerprint;
    this.set({
      ...s,
      loaded,
      problem,
      drafts: dropped ? without(s.drafts, file) : s.drafts,
      notice: dropped ? 'fileChanged' : s.notice,
    });
    const d = this.get().drafts.get(file);
    if (d && this.complete(loaded, d) && this.get().problem?.file !== file) void this.write(file);
  }

  // ---- Choices ------------------------------------------------------------------------------

  private currentDraft(f: ConflictFile): Draft | null {
    const d = this.get().drafts.get(f.file);
    return d && d.fingerprint === f.fingerprint ? d : null;
  }

  private complete(f: ConflictFile, d: Draft): boolean {
    return regionsOf(f).every((r) => d.choices.has(r.index));
  }

  /** Sets a region's choice on the read version; a file whose regions all have one is written. */
  choose(file: string, index: number, choice: RegionChoice, fromAi = false): Promise<WriteOutcome> | null {
    const f = this.file();
    if (f === null || f.file !== file) return null;
    const base = this.currentDraft(f);
    const choices = new Map(base?.choices ?? []).set(index, choice);
    const marks = new Set(base?.fromAi ?? []);
    if (fromAi) marks.add(index);
    else marks.delete(index);
    const draft: Draft = { fingerprint: f.fingerprint, choices, fromAi: marks };
    const s = this.get();
    const count = regionsOf(f).length;
    this.set({
      ...s,
      drafts: new Map(s.drafts).set(file, draft),
      notice: null,
      problem: s.problem?.file === file ? null : s.problem,
      focus: new Map(s.focus).set(file, nextOpenRegion(count, index, (i) => choices.has(i))),
    });
    return this.complete(f, draft) ? this.write(file) : null;
  }

  /** Takes a region's choice back; a draft left with none goes. */
  change(file: string, index: number): void {
    const s = this.get();
    const d = s.drafts.get(file);
    if (!d || !d.choices.has(index)) return;
    const choices = new Map(d.choices);
    choices.delete(index);
    const fromAi = new Set(d.fromAi);
    fromAi.delete(index);
    const drafts = choices.size === 0 ? without(s.drafts, file) : new Map(s.drafts).set(file, { ...d, choices, fromAi });
    this.set({ ...s, drafts, focus: new Map(s.focus).set(file, index) });
  }

  private async write(file: string): Promise<WriteOutcome> {
    const f = this.file();
    const d = this.get().drafts.get(file);
    if (this.writing.has(file) || !f || f.file !== file || !d) return 'notWritten';
    const choices = regionsOf(f).map((r) => d.choices.get(r.index)!);
    const req = { file, fingerprint: d.fingerprint, choices };
    this.writing.add(file);
    this.set({ ...this.get() });
    let kind: string | null | undefined;
    try {
      kind = await this.submit('resolveRegions', () => this.api.resolveRegions(this.path, req), true);
    } finally {
      this.writing.delete(file);
    }
    const s = this.get();
    if (kind === undefined) {
      this.set({ ...s });
      return 'notWritten';
    }
    if (kind === null) {
      this.set({ ...s, drafts: without(s.drafts, file) });
      return 'written';
    }
    if (STALE.has(kind)) {
      this.set({ ...s, drafts: without(s.drafts, file), notice: 'fileChanged' });
      if (s.selected === file) void this.read(file);
      return 'notWritten';
    }
    this.set({ ...s, problem: { file, kind, from: 'other' } });
    return 'failed';
  }

  // ---- Whole files ----------------------------------------------------------------------------

  /** Resolves a file with one side's version, or marks a file deleted on both sides resolved. */
  async whole(file: string, how: 'ours' | 'theirs' | 'resolved'): Promise<WriteOutcome> {
    const step = () => (how === 'resolved' ? this.api.markResolved(this.path, [file]) : this.api.takeSide(this.path, { paths: [file], side: how }));
    const kind = await this.submit(how === 'resolved' ? 'markResolved' : 'takeSide', step);
    if (kind === undefined) return 'notWritten';
    if (kind === null) return 'written';
    this.set({ ...this.get(), problem: { file, kind, from: 'other' } });
    return 'failed';
  }
}
