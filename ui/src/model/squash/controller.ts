// The squash of the picked commits: the preview computed in memory, the message the user
// edits, the push confirmation, and finishing it with one branch move. One controller per
// tab; a change of the picks, the target or the repository cancels what runs and starts
// over. With the AI tool, the preview lets it merge conflicts; the AI writes the message on request
// (after the consent).

import type { AiSquashMessageRequest, MessageDraft } from '../../api/ai';
import type { FinishSquashRequest, FinishSquashResult, SquashCheck, SquashPreview, SquashProgress, SquashRequest } from '../../api/squash';
import type { AiRunner } from '../ai/runner';
import { reportFailure, toApiError } from '../../lib/error';
import { Store } from '../../lib/store';
import type { SquashHint } from '../motion/plan';
import { splitCommitMessage } from '../edits/edits';
import type { Notice } from '../repo/operations';
import { SQUASH_TEXTS } from './texts';
import type { AiAccess } from '../ai/access';

export type Outcome = Extract<SquashPreview, { kind: 'preview' }>;

export type SquashState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'aiRunning'; phase: 'moving' | 'reading'; progress: SquashProgress | null }
  | {
      kind: 'preview';
      outcome: Outcome;
      summary: string;
      body: string;
      error: string | null;
      /** The AI tool merged and wrote this preview. */
      ai?: boolean;
      /** The message is the AI's, unedited. */
      aiText?: boolean;
      /** The AI writes the message now. */
      writing?: boolean;
      /** Counts the AI's messages: a view reveals the new one. */
      reveal?: number;
    }
  | { kind: 'applying'; preview: Extract<SquashState, { kind: 'preview' }> }
  | { kind: 'conflict'; file: string }
  | { kind: 'failed'; error: string }
  | { kind: 'refused'; reason: 'mergeInTheWay' | 'oldGit' };

export interface SquashView {
  state: SquashState;
  /** The upstream whose force push waits for a yes, or null. */
  confirmPushed: string | null;
  /** Squashed commit → how many commits went into it, for this repository. */
  squashedFrom: ReadonlyMap<string, number>;
  /** What waits for the AI consent. */
  asking: 'squash' | 'write' | null;
}

/** The sentence of an AI refusal the squash makes itself. */
export const AI_BUSY = 'aiBusy';

export interface SquashApi {
  squashPreview(path: string, req: SquashRequest, onProgress?: (p: SquashProgress) => void): Promise<SquashPreview>;
  aiSquashMessage(path: string, req: AiSquashMessageRequest): Promise<MessageDraft>;
  finishSquash(path: string, req: FinishSquashRequest): Promise<FinishSquashResult>;
  squashCheck(path: string, shas: string[], target: string | null): Promise<SquashCheck>;
  cancelRebase(path: string): Promise<boolean>;
}

export interface SquashHooks {
  /** The latest check of the picks, or null while it runs. */
  check(): SquashCheck | null;
  /** The picked commits and the chosen target branch. */
  picks(): { shas: readonly string[]; target: string | null };
  recheck(): void;
  /** The branches that keep the copied commits. */
  copyBranches(): readonly string[];
  report(notice: Notice): void;
  select(sha: string): void;
  refetchHistory(): void;
  hint(hint: SquashHint): void;
  /** The tab's AI: its runner, its identity and the permission; none where AI has no part. */
  ai?: SquashAi;
}

/** What the squash asks of the tab's AI (the tab's `AiAccess` is one). */
export interface SquashAi {
  runner: Pick<AiRunner, 'running' | 'run' | 'cancel'>;
  identity?: AiAccess['identity'];
  allowed(): boolean;
  allow(): Promise<void>;
  /** Why AI cannot run here now, or null. */
  unavailable(): string | null;
}

export const STATE_WAIT_MS = 120;

const RECHECK = new Set(['branchMoved', 'branchInWorktree', 'squashBlocked']);
const ENDS_IN_FAILED = new Set([...RECHECK, 'noSuchCommit', 'unknownCommit', 'headDetached', 'headUnborn', 'notARepo']);

/** A default message: trailing space trimmed, the summary up to the first line break, the body without leading blank lines. */
export const splitMessage = (message: string) => splitCommitMessage(message.replace(/\s+$/, ''));

/** The message of the squashed commit: the trimmed summary, then the body after a blank line when it is not blank. */
export function joinMessage(summary: string, body: string): string {
  const s = summary.trim();
  return body.trim() === '' ? s : `${s}\n\n${body}`;
}

const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);

export class SquashController extends Store<SquashView> {
  private token = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;
  /** An AI job of this controller runs in the tab's runner. */
  private aiJob = false;
  private confirmed = false;

  constructor(
    private readonly api: SquashApi,
    private readonly path: string,
    private readonly hooks: SquashHooks,
  ) {
    super({ state: { kind: 'idle' }, confirmPushed: null, squashedFrom: new Map(), asking: null });
  }

  private setState(state: SquashState, more: Partial<SquashView> = {}): void {
    this.set({ ...this.get(), state, ...more });
  }

  /** The picks or their target changed: what runs is cancelled and the squash starts over. */
  picksChanged(): void {
    this.stopWriting();
    this.cancelRunning();
    this.confirmed = false;
    this.setState({ kind: 'idle' }, { confirmPushed: null, asking: null });
  }

  private stopWriting(): void {
    const s = this.get().state;
    if (s.kind === 'preview' && s.writing) this.hooks.ai?.runner.cancel();
  }

  private cancelRunning(): void {
    this.token++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.running) {
      this.running = false;
      this.api.cancelRebase(this.path).catch((e) => reportFailure('cancelRebase', toApiError(e).kind));
    }
    if (this.aiJob) {
      this.aiJob = false;
      this.hooks.ai?.runner.cancel();
    }
  }

  /** Why "Squash" cannot start now, or null. */
  squashReason(check: SquashCheck | null, conflict: boolean): string | null {
    if (check === null) return SQUASH_TEXTS.checkingButton;
    if (check.shape.kind === 'blocked') return SQUASH_TEXTS.block(check.shape.reason);
    const s = this.get().state.kind;
    if (conflict || s === 'conflict') return SQUASH_TEXTS.conflictTitle;
    if (s === 'idle' || s === 'failed' || s === 'refused') return null;
    return SQUASH_TEXTS.finishFirst;
  }

  /** Why "Squash with {AI}" cannot start now, or null: AI unavailable, a squash under way, a blocked check. */
  aiReason(check: SquashCheck | null): string | null {
    const ai = this.hooks.ai ?? null;
    const unavailable = ai === null ? SQUASH_TEXTS.checkingButton : ai.unavailable();
    if (unavailable !== null) return unavailable;
    const s = this.get().state.kind;
    if (s === 'preview' || s === 'applying' || s === 'aiRunning' || s === 'checking') return SQUASH_TEXTS.finishFirst;
    if (check === null) return SQUASH_TEXTS.checkingButton;
    if (check.shape.kind === 'blocked') return SQUASH_TEXTS.block(check.shape.reason);
    return null;
  }

  /**
   * The squash with the AI tool: consent first; with a busy runner the busy failure and
   * nothing starts; else one job previews the squash letting the AI merge conflicts, then has
   * it write the message.
   */
  squashWithAi(): void {
    const ai = this.hooks.ai ?? null;
    const check = this.hooks.check();
    const s = this.get().state.kind;
    if (ai === null || check === null || check.shape.kind === 'blocked' || this.running || this.aiJob) return;
    if (s === 'preview' || s === 'applying' || s === 'aiRunning') return;
    if (!ai.allowed()) return this.set({ ...this.get(), asking: 'squash' });
    if (ai.unavailable() !== null) return;
    if (ai.runner.running !== null) return this.setState({ kind: 'failed', error: 'aiBusy' }, { asking: null });
    const token = ++this.token;
    const shas = [...this.hooks.picks().shas];
    const newestFirst = [...[...check.members].reverse(), ...[...check.copies].reverse()];
    this.aiJob = true;
    this.running = true;
    this.setState({ kind: 'aiRunning', phase: 'moving', progress: null }, { asking: null });
    const current = () => token === this.token;
    ai.runner.run(
      'squash',
      async (): Promise<SquashState> => {
        const answer = await this.api.squashPreview(this.path, { branch: check.branch, head: check.head, shas, ai: true }, (p) => {
          const now = this.get().state;
          if (current() && now.kind === 'aiRunning') this.setState({ ...now, progress: p });
        });
        this.running = false;
        if (answer.kind !== 'preview') return stateOf(answer);
        if (current()) this.setState({ kind: 'aiRunning', phase: 'reading', progress: null });
        const preview = { ...(stateOf(answer) as Extract<SquashState, { kind: 'preview' }>), ai: true };
        try {
          const message = await this.api.aiSquashMessage(this.path, { shas: newestFirst, squashed: answer.squashed });
          return { ...preview, summary: message.summary, body: message.body };
        } catch (e) {
          const kind = toApiError(e).kind;
          if (kind === 'cancelled') throw e;
          return { ...preview, error: kind };
        }
      },
      {
        onResult: (state) => current() && this.setState(state),
        onError: ({ kind }) => {
          if (!current()) return;
          if (RECHECK.has(kind)) this.hooks.recheck();
          this.setState({ kind: 'failed', error: kind });
        },
        onFinally: () => {
          if (!current()) return;
          this.aiJob = false;
          this.running = false;
          if (this.get().state.kind === 'aiRunning') this.setState({ kind: 'idle' });
        },
      },
    );
  }

  async squash(): Promise<void> {
    const check = this.hooks.check();
    const s = this.get().state.kind;
    if (check === null || check.shape.kind === 'blocked' || this.running || s === 'preview' || s === 'applying' || s === 'aiRunning') return;
    const token = ++this.token;
    this.running = true;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (token === this.token && this.get().state.kind === 'idle') this.setState({ kind: 'checking' });
    }, STATE_WAIT_MS);
    const shas = [...this.hooks.picks().shas];
    let answer: SquashPreview;
    try {
      answer = await this.api.squashPreview(this.path, { branch: check.branch, head: check.head, shas, ai: false });
    } catch (e) {
      if (token !== this.token) return;
      this.finishRequest();
      const kind = toApiError(e).kind;
      if (kind === 'cancelled') return this.setState({ kind: 'idle' });
      if (RECHECK.has(kind)) this.hooks.recheck();
      return this.setState({ kind: 'failed', error: kind });
    }
    if (token !== this.token) return;
    this.finishRequest();
    this.setState(stateOf(answer));
  }

  private finishRequest(): void {
    this.running = false;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  onMessage(summary: string, body: string): void {
    const s = this.get().state;
    if (s.kind === 'preview') this.setState({ ...s, summary, body, error: null, aiText: false });
  }

  /** Stops a running request; a preview stays (no longer writing), anything else goes back to idle. */
  cancel(): void {
    const s = this.get().state;
    this.cancelRunning();
    if (s.kind === 'preview' && s.writing) {
      this.hooks.ai?.runner.cancel();
      this.setState({ ...s, writing: false });
    } else if (s.kind !== 'preview' && s.kind !== 'applying') this.setState({ kind: 'idle' });
  }

  // ---- The AI's message ------------------------------------------------------------------------

  /** "✦ Write message": asks for consent first when the tool is not allowed here yet. */
  writeMessage(): void {
    const ai = this.hooks.ai;
    const s = this.get().state;
    if (!ai || !this.api.aiSquashMessage || s.kind !== 'preview' || s.writing || ai.unavailable() !== null) return;
    if (!ai.allowed()) return this.set({ ...this.get(), asking: 'write' });
    if (ai.runner.running !== null) return this.setState({ ...s, error: AI_BUSY });
    const check = this.hooks.check();
    if (check === null) return;
    const token = this.token;
    const req: AiSquashMessageRequest = { shas: [...check.members, ...check.copies], squashed: s.outcome.squashed };
    const squashed = s.outcome.squashed;
    const mine = () => {
      const now = this.get().state;
      return token === this.token && now.kind === 'preview' && now.outcome.squashed === squashed ? now : null;
    };
    this.setState({ ...s, writing: true, error: null }, { asking: null });
    const write = this.api.aiSquashMessage.bind(this.api);
    ai.runner.run('squash', () => write(this.path, req), {
      onResult: (answer) => {
        const now = mine();
        if (now) this.setState({ ...now, summary: answer.summary, body: answer.body, aiText: true, writing: false, reveal: (now.reveal ?? 0) + 1 });
      },
      onError: (error) => {
        const now = mine();
        if (now) this.setState({ ...now, writing: false, error: error.kind });
      },
      onFinally: () => {
        const now = mine();
        if (now?.writing) this.setState({ ...now, writing: false });
      },
    });
  }

  /** Back to the commits' own messages. */
  restore(): void {
    const s = this.get().state;
    if (s.kind !== 'preview' || s.writing) return;
    this.setState({ ...s, ...splitMessage(s.outcome.defaultMessage), aiText: false, error: null });
  }

  /** The consent was given: the tool is allowed here, then the asked action runs. */
  async allow(): Promise<void> {
    const asking = this.get().asking ?? null;
    const ai = this.hooks.ai;
    this.set({ ...this.get(), asking: null });
    if (!asking || !ai) return;
    try {
      await ai.allow();
    } catch (e) {
      const kind = toApiError(e).kind;
      reportFailure('setAiAllowed', kind);
      const s = this.get().state;
      if (s.kind === 'preview') this.setState({ ...s, error: kind });
      else this.setState({ kind: 'failed', error: kind });
      return;
    }
    if (asking === 'write') this.writeMessage();
    else this.squashWithAi();
  }

  dismissAsk(): void {
    if (this.get().asking) this.set({ ...this.get(), asking: null });
  }

  /** Drops the preview (not while applying). */
  discard(): void {
    if (this.get().state.kind === 'applying') return;
    this.stopWriting();
    this.cancelRunning();
    this.confirmed = false;
    this.setState({ kind: 'idle' }, { confirmPushed: null, asking: null });
  }

  dismissPushed(): void {
    this.set({ ...this.get(), confirmPushed: null });
  }

  /** Why "Squash"/"Apply" in the editor cannot run, or null. */
  applyReason(): string | null {
    const s = this.get().state;
    if (s.kind === 'preview' && s.writing) return this.hooks.ai?.identity?.get().text.squashWriting ?? SQUASH_TEXTS.writeSummary;
    if (s.kind === 'preview' && s.summary.trim() === '') return SQUASH_TEXTS.writeSummary;
    return null;
  }

  async apply(allowPushed = false): Promise<void> {
    const check = this.hooks.check();
    const s = this.get().state;
    if (check === null || s.kind !== 'preview' || s.writing || s.summary.trim() === '') return;
    if (allowPushed) this.confirmed = true;
    if (check.upstream !== null && !this.confirmed) return this.set({ ...this.get(), confirmPushed: check.upstream });
    const token = ++this.token;
    this.setState({ kind: 'applying', preview: s }, { confirmPushed: null });
    const { outcome } = s;
    const picks = [...check.members, ...check.copies];
    let done: FinishSquashResult;
    try {
      done = await this.api.finishSquash(this.path, {
        branch: check.branch,
        old: outcome.old,
        head: outcome.head,
        squashed: outcome.squashed,
        landing: outcome.landing,
        message: joinMessage(s.summary, s.body),
        allowPushed: this.confirmed,
        checkedOut: check.checkedOut,
      });
    } catch (e) {
      const kind = toApiError(e).kind;
      if (RECHECK.has(kind)) this.hooks.recheck();
      let upstream: string | null = null;
      if (kind === 'rewritesPushed') upstream = check.upstream ?? (await this.freshUpstream(check));
      if (token !== this.token) return this.hooks.report({ kind: 'failed', error: kind, retry: false });
      if (ENDS_IN_FAILED.has(kind)) return this.setState({ kind: 'failed', error: kind });
      if (kind === 'rewritesPushed' && upstream !== null) {
        this.confirmed = false;
        return this.setState(s, { confirmPushed: upstream });
      }
      return this.setState({ ...s, error: kind });
    }
    if (token !== this.token) return;
    const others = this.hooks.copyBranches();
    this.hooks.report({
      kind: 'squashed',
      branch: check.branch,
      count: picks.length,
      copied: check.copies.length,
      others: [...others],
      above: done.rewritten.length,
      upstream: done.pushed?.upstream ?? null,
      expect: done.pushed?.expect ?? null,
    });
    this.confirmed = false;
    const squashedFrom = new Map(this.get().squashedFrom);
    squashedFrom.set(done.squashed, picks.length);
    this.setState({ kind: 'idle' }, { confirmPushed: null, squashedFrom });
    this.hooks.hint({ members: check.members, landing: outcome.landing, squashed: done.squashed, copies: check.copies, ai: s.ai === true });
    this.hooks.refetchHistory();
    this.hooks.select(done.squashed);
  }

  private async freshUpstream(check: SquashCheck): Promise<string | null> {
    try {
      const picks = this.hooks.picks();
      return (await this.api.squashCheck(this.path, [...picks.shas], picks.target ?? check.branch)).upstream;
    } catch (e) {
      reportFailure('squashCheck', toApiError(e).kind);
      return null;
    }
  }

  /** The graph's marks while a preview shows. */
  marks(check: SquashCheck | null): SquashMarks | null {
    const s = this.get().state;
    const p = s.kind === 'preview' ? s : s.kind === 'applying' ? s.preview : null;
    if (p === null || check === null) return null;
    const into = check.members.filter((m) => m !== p.outcome.landing);
    return {
      branch: check.branch,
      landing: p.outcome.landing,
      into,
      rewritten: p.outcome.rewritten.map((r) => r.from),
      dropped: p.outcome.dropped,
      copied: check.copies,
      others: this.hooks.copyBranches(),
      ai: p.ai === true,
      summary: p.summary.trim() === '' ? SQUASH_TEXTS.draftSummary : p.summary,
    };
  }
}

export interface SquashMarks {
  branch: string;
  landing: string;
  into: readonly string[];
  rewritten: readonly string[];
  dropped: readonly string[];
  copied: readonly string[];
  others: readonly string[];
  /** The AI tool made the preview. */
  ai: boolean;
  summary: string;
}

function stateOf(answer: SquashPreview): SquashState {
  switch (answer.kind) {
    case 'preview':
      return { kind: 'preview', outcome: answer, ...splitMessage(answer.defaultMessage), error: null };
    case 'conflict':
      return { kind: 'conflict', file: lastSegment(answer.files[0] ?? '') };
    case 'aiUnsupported':
      return { kind: 'failed', error: 'aiUnsupported' };
    case 'mergeInTheWay':
    case 'oldGit':
      return { kind: 'refused', reason: answer.kind };
  }
}

/** The dashed ring the squash preview draws around its landing commit, in the AI's tone when the AI squashed. */
export function squashRing(marks: SquashMarks | null, sha: string): 'secondary' | 'ai' | null {
  if (marks === null || marks.landing !== sha) return null;
  return marks.ai ? 'ai' : 'secondary';
}

/** The tag a commit of the graph carries while a squash preview shows, with its tooltip. */
export function squashTag(marks: SquashMarks | null, sha: string): { text: string; title: string } | null {
  if (marks === null) return null;
  const t = SQUASH_TEXTS;
  if (marks.into.includes(sha)) return { text: t.into(marks.landing.slice(0, 7)), title: t.intoTitle };
  if (marks.copied.includes(sha)) return { text: t.copiedTo(marks.branch), title: t.copiedTitle(marks.branch, marks.others) };
  if (marks.dropped.includes(sha)) return { text: t.dropped, title: t.droppedTitle };
  if (marks.rewritten.includes(sha)) return { text: t.rewritten, title: t.rewrittenTitle };
  return null;
}
