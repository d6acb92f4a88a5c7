// The AI's hand in the commit form: the ✦ button's label, tooltip and reason, the consent
// asked before the repository's first AI use, writing the message (steered by the user's
// words or refined), and "Bring back your message".

import type { AiMessageRequest, MessageDraft } from '../../api/ai';
import type { Api } from '../../api/client';
import type { RepoStatus } from '../../api/types';
import { reportFailure, toApiError, type VornApiError } from '../../lib/error';
import type { AiProvider } from '../../lib/errorTexts';
import { Store } from '../../lib/store';
import type { AiAccess } from '../ai/access';
import type { AiIdentity } from '../ai/identity';
import type { AiRunnerState } from '../ai/runner';
import type { CommitDraftStore, Draft } from './commitFlow';

export type Refinement = NonNullable<AiMessageRequest['refine']>;

const blank = (s: string) => s.trim() === '';
export const draftHasText = (d: Pick<Draft, 'summary' | 'body'>) => !blank(d.summary) || !blank(d.body);

export interface MessageButton {
  label: string;
  /** Why it cannot be pressed, or null. */
  reason: string | null;
  title: string;
  /** The summary is the AI's own, unchanged: the button takes the filled look. */
  filled: boolean;
}

export interface ButtonFacts {
  status: RepoStatus;
  draft: Draft;
  ai: AiIdentity;
  run: AiRunnerState;
  /** A working-tree write runs. */
  writing: boolean;
  written: { summary: string; body: string } | null;
}

/** Why the AI cannot write the message now: AI off or unknown, then the form's own reasons. */
export function messageReason(f: Omit<ButtonFacts, 'written'>): string | null {
  const t = f.ai.text;
  if (f.ai.off) return t.menuOff;
  if (!f.ai.ready) return f.ai.notReady ?? t.menuLoading;
  if (f.status.conflicted.length > 0) return t.conflictsFirst;
  if (f.status.staged.length === 0 && !f.draft.amend) return t.stageFirst;
  if (f.run.running !== null) return t.answering;
  if (f.writing) return t.waitForWrite;
  return null;
}

/** The summary still holds the AI's non-empty text, untouched. */
export const writtenSummary = (draft: Draft, written: { summary: string } | null) => written !== null && written.summary !== '' && draft.summary === written.summary;

export function messageButton(f: ButtonFacts): MessageButton {
  const t = f.ai.text;
  const label = f.run.running === 'message' ? t.generating : draftHasText(f.draft) ? t.regenerate : t.generateMessage;
  const reason = messageReason(f);
  const filled = writtenSummary(f.draft, f.written);
  const title = reason ?? (filled ? t.writtenBy : draftHasText(f.draft) ? t.regenerateTitle : t.generateMessage);
  return { label, reason, title, filled };
}

/** The reason of a refine button: the ✦ button's, or an empty draft's. */
export function refineReason(f: Omit<ButtonFacts, 'written'>): string | null {
  return messageReason(f) ?? (draftHasText(f.draft) ? null : f.ai.text.nothingToRefine);
}

export interface WriterState {
  /** The consent question is open, and what pressing asked for. */
  asking: { refine: Refinement | null } | null;
  error: VornApiError | null;
  /** When the running write started (Date.now() time). */
  startedAt: number | null;
  /** Counts the AI's landed texts: a view reveals the new one. */
  landed: number;
}

export class MessageWriter extends Store<WriterState> {
  constructor(
    private readonly api: Pick<Api, 'aiMessage'>,
    private readonly path: string,
    private readonly drafts: CommitDraftStore,
    private readonly access: AiAccess,
    private readonly now: () => number = Date.now,
  ) {
    super({ asking: null, error: null, startedAt: null, landed: 0 });
  }

  /** The ✦ button or a refine button: writes at once when allowed, else asks first. */
  press(refine: Refinement | null = null): void {
    if (this.access.unavailable() !== null) return;
    if (this.access.allowed()) return this.write(refine);
    this.update((s) => ({ ...s, asking: { refine }, error: null }));
  }

  /** The consent was given: the tool is allowed here, then writes; a failure is the form's error. */
  async allow(): Promise<boolean> {
    const asking = this.get().asking;
    this.update((s) => ({ ...s, asking: null }));
    if (!asking) return false;
    try {
      await this.access.allow();
    } catch (e) {
      const error = toApiError(e);
      reportFailure('setAiAllowed', error.kind);
      this.update((s) => ({ ...s, error }));
      return false;
    }
    this.write(asking.refine);
    return true;
  }

  dismissAsk = (): void => {
    if (this.get().asking) this.update((s) => ({ ...s, asking: null }));
  };

  private write(refine: Refinement | null): void {
    const entry = this.drafts.entry(this.path);
    const draft = entry.draft;
    const generation = this.drafts.generation(this.path);
    const withText = draftHasText(draft);
    const req: AiMessageRequest = {
      amend: draft.amend,
      draft: withText ? { summary: draft.summary, body: draft.body } : null,
      refine: withText ? refine : null,
    };
    this.set({ ...this.get(), asking: null, error: null, startedAt: this.now() });
    this.access.runner.run('message', () => this.api.aiMessage(this.path, req), {
      onResult: (answer) => this.land(answer, draft, generation),
      onError: (error) => this.update((s) => ({ ...s, error })),
      onFinally: () => this.update((s) => (s.startedAt === null ? s : { ...s, startedAt: null })),
    });
  }

  private land(answer: MessageDraft, before: Draft, generation: number): void {
    // A commit or a plan cleared the form meanwhile: the answer belongs to nothing.
    if (this.drafts.generation(this.path) !== generation) return;
    const { draft, trace } = this.drafts.entry(this.path);
    const ownText = trace !== null && before.summary === trace.written.summary && before.body === trace.written.body;
    const previous = ownText ? trace.previous : draftHasText(before) ? { summary: before.summary, body: before.body } : null;
    this.drafts.setClaude(this.path, { written: { summary: answer.summary, body: answer.body }, previous, notes: answer.notes });
    this.drafts.setDraft(this.path, { ...draft, summary: answer.summary, body: answer.body });
    this.update((s) => ({ ...s, landed: s.landed + 1 }));
  }

  /** Puts the user's own text back and forgets the AI's. */
  bringBack(): void {
    const { draft, trace } = this.drafts.entry(this.path);
    if (!trace?.previous) return;
    this.drafts.setClaude(this.path, null);
    this.drafts.setDraft(this.path, { ...draft, summary: trace.previous.summary, body: trace.previous.body });
  }

  /**
   * A job of the tab's tool answered: a failure that tool gave here before (not signed in,
   * not found, a limit reached) is no longer so, and its sentence goes.
   */
  toolAnswered(provider: AiProvider): void {
    if (this.get().error?.provider === provider) this.update((s) => ({ ...s, error: null }));
  }

  clearError = (): void => {
    if (this.get().error) this.update((s) => ({ ...s, error: null }));
  };
}
