// The open credential prompts of the window: the oldest one that needs an answer is asked,
// notices are only shown, and an answered prompt stays until the back end closes it.

import type { Api } from '../../api/client';
import type { CredentialAnswer, CredentialPrompt, PromptTarget } from '../../api/credentials';
import { reportFailure, toApiError } from '../../lib/error';
import { Store, Listeners } from '../../lib/store';

export type PromptApi = Pick<Api, 'answerCredentialPrompt' | 'onCredentialPrompt' | 'onCredentialPromptClosed'>;
export type WaitApi = Pick<Api, 'onCredentialPrompt' | 'onCredentialPromptClosed' | 'onCredentialWait'>;

export interface QueueState {
  prompts: readonly CredentialPrompt[];
  open: ReadonlySet<number>;
}

const EMPTY: QueueState = { prompts: [], open: new Set() };

export class PromptQueue extends Store<QueueState> {
  constructor(private readonly api: PromptApi) {
    super(EMPTY);
  }

  /** Listens to the bridge's events; the answer is the function that stops listening. */
  connect(): () => void {
    const off = [
      this.api.onCredentialPrompt((p) => this.arrive(p)),
      this.api.onCredentialPromptClosed((id) => this.close(id)),
    ];
    return () => off.forEach((f) => f());
  }

  arrive(prompt: CredentialPrompt): void {
    this.update((s) => {
      const open = prompt.kind === 'notice' || s.open.has(prompt.id) ? s.open : new Set([...s.open, prompt.id]);
      const prompts = s.prompts.some((p) => p.id === prompt.id) ? s.prompts : [...s.prompts, prompt];
      return open === s.open && prompts === s.prompts ? s : { prompts, open };
    });
  }

  close(id: number): void {
    this.update((s) => {
      if (!s.open.has(id) && !s.prompts.some((p) => p.id === id)) return s;
      const open = new Set(s.open);
      open.delete(id);
      return { prompts: s.prompts.filter((p) => p.id !== id), open };
    });
  }

  /** True when the answer reached the back end or its prompt is gone already. */
  async answer(answer: CredentialAnswer): Promise<boolean> {
    const prompt = currentPrompt(this.get());
    if (!prompt) return true;
    try {
      await this.api.answerCredentialPrompt(prompt.id, answer);
      return true;
    } catch (e) {
      const kind = toApiError(e).kind;
      if (kind === 'promptGone') {
        this.close(prompt.id);
        return true;
      }
      reportFailure('answer credential prompt', kind);
      return false;
    }
  }
}

export const currentPrompt = (s: QueueState): CredentialPrompt | null => s.prompts.find((p) => p.kind !== 'notice') ?? null;
export const noticePrompts = (s: QueueState): CredentialPrompt[] => s.prompts.filter((p) => p.kind === 'notice');
export const hasOpen = (s: QueueState): boolean => s.open.size > 0;

export const targetKey = (t: PromptTarget): string => ('repo' in t ? `repo:${t.repo.path}` : `clone:${t.clone.id}`);

const NO_CLONES: ReadonlySet<number> = new Set();

/** Which repositories and clones wait for the remote or a sign-in window, apart from our own prompts. */
export class CredentialWaitStore {
  private readonly waiting = new Set<string>();
  private readonly promptTargets = new Map<number, string>();
  private clones: ReadonlySet<number> = NO_CLONES;
  private readonly listeners = new Listeners();

  connect(api: WaitApi): () => void {
    const off = [
      api.onCredentialWait((w) => {
        const key = targetKey(w.target);
        if (w.waiting) this.waiting.add(key);
        else this.waiting.delete(key);
        this.changed();
      }),
      api.onCredentialPrompt((p) => {
        if (p.kind !== 'notice') this.promptTargets.set(p.id, targetKey(p.target));
        this.changed();
      }),
      api.onCredentialPromptClosed((id) => {
        this.promptTargets.delete(id);
        this.changed();
      }),
    ];
    return () => off.forEach((f) => f());
  }

  subscribe = (listener: () => void): (() => void) => {
    return this.listeners.subscribe(listener);
  };

  private shown(key: string): boolean {
    if (!this.waiting.has(key)) return false;
    for (const k of this.promptTargets.values()) if (k === key) return false;
    return true;
  }

  isRepoWaiting = (path: string): boolean => this.shown(`repo:${path}`);

  waitingClones = (): ReadonlySet<number> => this.clones;

  private changed(): void {
    const ids: number[] = [];
    for (const key of this.waiting) if (key.startsWith('clone:') && this.shown(key)) ids.push(Number(key.slice(6)));
    const same = ids.length === this.clones.size && ids.every((id) => this.clones.has(id));
    if (!same) this.clones = ids.length === 0 ? NO_CLONES : new Set(ids);
    this.listeners.notify();
  }
}
