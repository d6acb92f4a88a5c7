// Accepting every AI suggestion of a stop and, when that resolved every conflict, continuing
// the paused operation once; which notice the strip shows while the AI resolves.

import type { OperationName, OpResult, RepoStatus } from '../../api/types';
import { errorSentence } from '../../lib/error';
import type { Control, Notice, Op } from '../repo/operations';
import { EXIT_TEXTS, OPERATION_NAMES } from '../repo/texts';
import { acceptLabel, resolveNoticeText, type AiResolveStatus } from './ai';
import type { AcceptAllResult } from './state';

export interface AcceptDeps {
  acceptAll(): Promise<AcceptAllResult>;
  stopKey(): string | null;
  status(): RepoStatus | null;
  run(op: Op, options: { queued: boolean; via: { ai: string } }): Promise<{ ok: boolean; answer?: OpResult } | null>;
  report(notice: Notice): void;
}

/** Continuing is possible when the control is offered and only the conflicts hold it back. */
export const continuable = (c: Control) => c !== null && (c.disabled === null || c.disabled === EXIT_TEXTS.markResolved);

export class AcceptFlow {
  private running = false;

  constructor(private readonly deps: AcceptDeps) {}

  get busy(): boolean {
    return this.running;
  }

  /** Accepts every suggestion; continues the paused operation when asked and everything was written on the same stop. */
  async run(ai: string, thenContinue: boolean): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      const before = this.deps.stopKey();
      const operation: OperationName | null = this.deps.status()?.operation ?? null;
      const result = await this.deps.acceptAll();
      if (result.failed !== null) this.deps.report({ kind: 'failed', error: result.failed, retry: false });
      if (!thenContinue || !result.complete || operation === null || this.deps.stopKey() !== before) return;
      const done = await this.deps.run({ kind: 'continue' }, { queued: true, via: { ai } });
      if (done?.ok && done.answer && done.answer.status.operation === null)
        this.deps.report({ kind: 'aiResolved', operation: OPERATION_NAMES[operation], files: result.written, ai });
    } finally {
      this.running = false;
    }
  }
}

/** The notice the strip shows for an AI resolution in the background, or null. */
export function aiResolveNotice(ai: string, status: AiResolveStatus | null, counts: { m: number; n: number }, operation: OperationName | null, canContinue: boolean): Notice | null {
  if (status === null) return null;
  const text = resolveNoticeText(ai, status, counts, errorSentence);
  if (status.state === 'asking') return { kind: 'aiResolve', text, state: 'asking', accept: null };
  if (status.state === 'failed') return { kind: 'aiResolve', text, state: 'failed', accept: null };
  if (status.suggested === 0) return { kind: 'aiResolve', text, state: 'cantMerge', accept: null };
  return { kind: 'aiResolve', text, state: 'ready', accept: acceptLabel(status, operation, canContinue) };
}

/**
 * What the strip shows: the AI resolution while it is in the background and the conflicts view is
 * closed, unless the current notice is about something other than the stop; else the current
 * notice, else the rebase review's banner.
 */
export function shownNotice(current: Notice | null, ai: Notice | null, conflictsOpen: boolean, reviewBanner: Notice | null): Notice | null {
  if (ai !== null && !conflictsOpen && (current === null || current.kind === 'stopped' || current.kind === 'keptStash')) return ai;
  return current ?? reviewBanner;
}
