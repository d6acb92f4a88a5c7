// The conflict state of one repository tab: which stop it belongs to, the selected file and
// its read version, and the region choices made on it, written as soon as a file is whole.

import type { Api } from '../../api/client';
import type { AiResolveResult } from '../../api/aiReview';
import type { ConflictFile, RegionChoice, RepoStatus } from '../../api/types';
import { reportFailure, toApiError } from '../../lib/error';
import { Store } from '../../lib/store';
import type { WriteStep } from '../repo/status';
import type { AiRunner } from '../ai/runner';
import { regionFiles, resolveStatus, type AiResolveStatus, type PendingAsk, type Suggestion, type Suggestions } from './ai';
import { REGION_KINDS, firstOpenRegion, nextOpenRegion, regionsOf, sameStop, stopKey } from './model';

export type ConflictApi = Pick<Api, 'readConflictFile' | 'resolveRegions' | 'takeSide' | 'markResolved' | 'aiResolve'>;

/** The tab's AI runner as the conflicts use it: one job at a time, by name. */
export type ConflictAiRunner = Pick<AiRunner, 'running' | 'run' | 'cancel'>;

/** What the AI suggestions need of the tab: its runner, whether AI may be used here, and asking for that. */
export interface ConflictAi {
  runner: ConflictAiRunner;
  allowed(): boolean;
  allow(): Promise<void>;
}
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
  /** The AI's suggestions per file, with the version they were made on. */
  suggested: ReadonlyMap<string, Suggestions>;
  /** Files the AI tool cannot merge. */
  unsupported: ReadonlySet<string>;
  /** The file (and regions, null for all) the AI is asked about now. */
  asking: { file: string; regions: number[] | null } | null;
  progress: { at: number; of: number } | null;
  /** An AI pass finished. */
  ran: boolean;
  askError: string | null;
  /** An AI request waiting for consent. */
  pending: PendingAsk | null;
}

export interface AcceptAllResult {
  written: string[];
  complete: boolean;
  failed: string | null;
}

interface Pass {
  id: number;
  stop: string | null;
  files: readonly string[];
  regions: number[] | null;
  next: number;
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
  suggested: new Map(),
  unsupported: new Set(),
  asking: null,
  progress: null,
  ran: false,
  askError: null,
  pending: null,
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
  private ai: ConflictAi | null = null;
  private pass: Pass | null = null;
  private passes = 0;
  private allowing = false;

  constructor(
    private readonly api: ConflictApi,
    private readonly path: string,
    private readonly submit: Submit,
  ) {
    super(EMPTY);
  }

  /** Hands the state the tab's AI runner and consent (null while the tab has none). */
  connectAi(ai: ConflictAi | null): void {
    this.ai = ai;
  }

  // ---- Following the status -----------------------------------------------------------------

  observe(status: RepoStatus): void {
    this.status = status;
    const s = this.get();
    const key = stopKey(status);
    const paths = status.conflicted.map((c) => c.path);
    const first = paths[0] ?? null;
    if (key === null) {
      if (s.stop !== null || s.open || s.selected !== null) {
        this.leavePass();
        this.set(EMPTY);
      }
      return;
    }
    if (s.stop === null) {
      this.set({ ...s, stop: key, startedWith: paths, selected: s.selected ?? (s.open ? first : null) });
    } else if (!sameStop(s.stop, s.startedWith, status, key)) {
      const selected = s.selected !== null && paths.includes(s.selected) ? s.selected : first;
      this.leavePass();
      this.set({ ...EMPTY, open: s.open, stop: key, startedWith: paths, selected });
    } else {
      const keep = <V,>(m: ReadonlyMap<string, V>) => ([...m.keys()].every((p) => paths.includes(p)) ? m : new Map([...m].filter(([p]) => paths.includes(p))));
      const unsupported = [...s.unsupported].every((p) => paths.includes(p)) ? s.unsupported : new Set([...s.unsupported].filter((p) => paths.includes(p)));
      const moved = s.selected !== null && !paths.includes(s.selected);
      this.set({
        ...s,
        drafts: keep(s.drafts),
        focus: keep(s.focus),
        suggested: keep(s.suggested),
        unsupported,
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
    const oldSuggestions = s.suggested.get(file);
    const droppedSuggestions = oldSuggestions !== undefined && oldSuggestions.fingerprint !== loaded.fingerprint;
    this.set({
      ...s,
      loaded,
      problem,
      drafts: dropped ? without(s.drafts, file) : s.drafts,
      suggested: droppedSuggestions ? without(s.suggested, file) : s.suggested,
      notice: dropped || droppedSuggestions ? 'fileChanged' : s.notice,
    });
    const d = this.get().drafts.get(file);
    if (d && this.complete(loaded, d) && this.get().problem?.file !== file) void this.write(loaded);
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
    return this.complete(f, draft) ? this.write(f) : null;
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

  /** Writes a file's draft, made on the version `f` read. */
  private async write(f: ConflictFile): Promise<WriteOutcome> {
    const file = f.file;
    const d = this.get().drafts.get(file);
    if (this.writing.has(file) || !d || d.fingerprint !== f.fingerprint) return 'notWritten';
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
      this.set({ ...s, drafts: without(s.drafts, file), suggested: without(s.suggested, file) });
      return 'written';
    }
    if (STALE.has(kind)) {
      this.set({ ...s, drafts: without(s.drafts, file), suggested: without(s.suggested, file), notice: 'fileChanged' });
      if (s.selected === file) void this.read(file);
      return 'notWritten';
    }
    this.set({ ...s, problem: { file, kind, from: 'other' } });
    return 'failed';
  }

  // ---- AI suggestions ---------------------------------------------------------------------------

  /** The fingerprint of the version the user works on: the draft's, else the read one's, else none. */
  private knownFingerprint(file: string): string | null {
    const s = this.get();
    const d = s.drafts.get(file);
    if (d) return d.fingerprint;
    return s.loaded !== null && s.loaded.file === file ? s.loaded.fingerprint : null;
  }

  /** A file's suggestions, only while they were made on the version the user works on. */
  suggestions(file: string): Suggestions | null {
    const s = this.get().suggested.get(file) ?? null;
    if (s === null) return null;
    const known = this.knownFingerprint(file);
    return known === null || known === s.fingerprint ? s : null;
  }

  suggestion(file: string, index: number): Suggestion | null {
    return this.suggestions(file)?.byIndex.get(index) ?? null;
  }

  /** The number of regions of a file, once read or answered. */
  conflictTotal(file: string): number | null {
    const s = this.get();
    if (s.loaded !== null && s.loaded.file === file) return regionsOf(s.loaded).length;
    return this.suggestions(file)?.conflicts ?? null;
  }

  /** The file the AI is asked about, only while its job runs. */
  asking(): { file: string; regions: number[] | null } | null {
    return this.ai?.runner.running === 'regions' ? this.get().asking : null;
  }

  /** Whether an AI request waits for consent. */
  allowAsk(): boolean {
    return this.get().pending !== null;
  }

  private chosen(file: string, index: number): boolean {
    const d = this.get().drafts.get(file);
    const s = this.get().suggested.get(file);
    return d !== undefined && (s === undefined || d.fingerprint === s.fingerprint) && d.choices.has(index);
  }

  /** The AI status of the banner and the notice. */
  background(): AiResolveStatus | null {
    const s = this.get();
    return resolveStatus({
      conflicted: this.status?.conflicted ?? [],
      suggested: (f) => this.suggestions(f),
      chosen: (f, i) => this.chosen(f, i),
      unsupported: s.unsupported,
      asking: s.asking,
      progress: s.progress,
      ran: s.ran,
      askError: s.askError,
    });
  }

  /** Asks the AI about every conflicted file it can merge; first for consent when AI is not allowed here. */
  resolveAll(options: { open?: boolean } = {}): void {
    if (options.open !== false) this.show();
    if (this.ai === null) return;
    if (!this.ai.allowed()) return this.set({ ...this.get(), pending: { kind: 'all' } });
    this.startPass(this.status ? regionFiles(this.status, this.get().unsupported) : [], null);
  }

  /** Asks the AI about one region of a file. */
  mergeOne(file: string, index: number): void {
    if (this.ai === null) return;
    if (!this.ai.allowed()) return this.set({ ...this.get(), pending: { kind: 'one', file, index } });
    this.startPass([file], [index]);
  }

  /** The consent was given: the waiting request runs, if it still waits. */
  async onAllow(): Promise<void> {
    const ai = this.ai;
    if (ai === null || this.allowing) return;
    const pending = this.get().pending;
    const stop = this.get().stop;
    this.allowing = true;
    try {
      await ai.allow();
    } catch (e) {
      reportFailure('allow', toApiError(e).kind);
      return;
    } finally {
      this.allowing = false;
    }
    const s = this.get();
    if (pending === null || s.pending !== pending || s.stop !== stop || this.ai !== ai) return;
    if (pending.kind === 'all') this.startPass(this.status ? regionFiles(this.status, s.unsupported) : [], null);
    else this.startPass([pending.file], [pending.index]);
  }

  onCancelAllow(): void {
    if (this.get().pending !== null) this.set({ ...this.get(), pending: null });
  }

  private startPass(files: readonly string[], regions: number[] | null): void {
    const ai = this.ai;
    if (ai === null) return;
    if (ai.runner.running !== null) return this.set({ ...this.get(), pending: null });
    const s = this.get();
    if (files.length === 0) {
      this.pass = null;
      return this.set({ ...s, pending: null, ran: true, askError: null, progress: null });
    }
    this.set({ ...s, pending: null, ran: false, askError: null, progress: null, problem: null });
    this.pass = { id: ++this.passes, stop: s.stop, files, regions, next: 0 };
    this.step(this.pass);
  }

  private step(pass: Pass): void {
    const s = this.get();
    const ai = this.ai;
    if (this.pass !== pass || s.stop !== pass.stop || ai === null) {
      // A pass nothing replaced leaves no file marked as asked.
      if (this.pass === null || this.pass === pass) this.set({ ...this.get(), asking: null });
      return;
    }
    const file = pass.files[pass.next];
    if (file === undefined) return this.endPass({});
    pass.next++;
    this.set({ ...s, asking: { file, regions: pass.regions }, progress: { at: pass.next, of: pass.files.length } });
    let answered = false;
    ai.runner.run('regions', () => this.api.aiResolve(this.path, { file, regions: pass.regions }), {
      onResult: (answer: AiResolveResult) => {
        answered = true;
        if (this.pass === pass) this.merge(pass, answer);
      },
      onError: ({ kind }) => {
        answered = true;
        if (this.pass !== pass) return;
        if (kind === 'aiUnsupported') {
          this.set({ ...this.get(), unsupported: new Set([...this.get().unsupported, file]) });
          return;
        }
        reportFailure('aiResolve', kind);
        this.endPass({ askError: kind, problem: { file: this.get().selected ?? file, kind, from: 'other' } });
      },
      onFinally: () => {
        // A job that never ran, was cancelled or went stale ends the pass; else the next file follows.
        if (!answered) {
          if (this.pass === pass) this.endPass({});
          return;
        }
        queueMicrotask(() => this.step(pass));
      },
    });
  }

  private endPass(more: Partial<ConflictView>): void {
    this.pass = null;
    this.set({ ...this.get(), asking: null, progress: null, ran: true, ...more });
  }

  /** The stop changed or went: the pass is dropped and its job cancelled. */
  private leavePass(): void {
    if (this.pass === null) return;
    this.pass = null;
    if (this.ai?.runner.running === 'regions') this.ai.runner.cancel();
  }

  /** An answer joins the file's suggestions when it was made on the version the user works on. */
  private merge(pass: Pass, answer: AiResolveResult): void {
    const s = this.get();
    if (s.stop !== pass.stop) return;
    const known = this.knownFingerprint(answer.file);
    if (known !== null && known !== answer.fingerprint) return;
    const stored = s.suggested.get(answer.file);
    const same = stored !== undefined && stored.fingerprint === answer.fingerprint;
    const byIndex = new Map(pass.regions !== null && same ? stored.byIndex : []);
    for (const x of answer.suggestions) byIndex.set(x.index, { index: x.index, text: x.text, explanation: x.explanation });
    const conflicts =
      s.loaded !== null && s.loaded.file === answer.file && s.loaded.fingerprint === answer.fingerprint
        ? regionsOf(s.loaded).length
        : pass.regions === null
          ? answer.suggestions.length
          : same
            ? stored.conflicts
            : null;
    this.set({ ...s, suggested: new Map(s.suggested).set(answer.file, { fingerprint: answer.fingerprint, byIndex, conflicts }) });
  }

  /** Takes one suggestion as the region's text, marked as the AI's. */
  accept(file: string, index: number): Promise<WriteOutcome> | null {
    const x = this.suggestion(file, index);
    if (x === null) return null;
    return this.choose(file, index, { kind: 'text', text: x.text }, true);
  }

  /**
   * Fills every region without a choice from its suggestion, file by file, and writes each file
   * that is then whole. Complete when every file had suggestions for all its regions and was
   * written while the stop stayed.
   */
  async acceptAll(): Promise<AcceptAllResult> {
    const stop = this.get().stop;
    const written: string[] = [];
    let complete = true;
    let failed: string | null = null;
    for (const c of this.status?.conflicted ?? []) {
      if (this.get().stop !== stop) return { written, complete: false, failed };
      const sug = this.get().suggested.get(c.path);
      if (sug === undefined) {
        complete = false;
        continue;
      }
      let f: ConflictFile;
      const loaded = this.get().loaded;
      if (loaded !== null && loaded.file === c.path) f = loaded;
      else {
        try {
          f = await this.api.readConflictFile(this.path, c.path);
        } catch (e) {
          const kind = toApiError(e).kind;
          reportFailure('readConflictFile', kind);
          failed ??= kind;
          complete = false;
          continue;
        }
        if (this.get().stop !== stop) return { written, complete: false, failed };
      }
      const s = this.get();
      const old = s.drafts.get(c.path);
      if (f.fingerprint !== sug.fingerprint) {
        this.set({ ...s, drafts: without(s.drafts, c.path), suggested: without(s.suggested, c.path), notice: old ? 'fileChanged' : s.notice });
        complete = false;
        continue;
      }
      const base = old && old.fingerprint === f.fingerprint ? old : null;
      const choices = new Map(base?.choices ?? []);
      const fromAi = new Set(base?.fromAi ?? []);
      for (const r of regionsOf(f)) {
        if (choices.has(r.index)) continue;
        const x = sug.byIndex.get(r.index);
        if (x === undefined) continue;
        choices.set(r.index, { kind: 'text', text: x.text });
        fromAi.add(r.index);
      }
      const draft: Draft = { fingerprint: f.fingerprint, choices, fromAi };
      this.set({ ...s, drafts: new Map(s.drafts).set(c.path, draft), notice: old && !base ? 'fileChanged' : s.notice });
      if (!this.complete(f, draft)) {
        complete = false;
        continue;
      }
      const outcome = await this.write(f);
      if (outcome === 'written') written.push(c.path);
      else {
        complete = false;
        if (outcome === 'failed') failed ??= this.get().problem?.kind ?? null;
      }
    }
    return { written, complete: complete && this.get().stop === stop, failed };
  }

  clearSuggestions(): void {
    if (this.get().suggested.size > 0) this.set({ ...this.get(), suggested: new Map() });
  }

  /** Drops the suggestions and what the last pass left. */
  discard(): void {
    this.set({ ...this.get(), suggested: new Map(), ran: false, askError: null });
  }

  dismissError(): void {
    if (this.get().askError !== null) this.set({ ...this.get(), askError: null });
  }

  /** Abandons the pass and cancels its job. */
  stop(): void {
    const running = this.ai?.runner.running === 'regions';
    this.pass = null;
    this.set({ ...this.get(), asking: null, progress: null, ran: true });
    if (running) this.ai!.runner.cancel();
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
