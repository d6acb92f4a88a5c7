// Which AI tool a repository tab uses, as the views read it: the tool's names, its account,
// whether AI is off, and whether the answer is in yet. The back end works the choice out
// (an override, vorn.ai from a profile, or the default); the tab asks when it opens and
// again when the profiles or the stored choice change, and takes a stored choice of its
// main path without asking.

import type { AiChoice, RepoAi } from '../../api/ai';
import type { Api } from '../../api/client';
import { errorSentence, reportFailure, toApiError } from '../../lib/error';
import { PROVIDER_LABEL, PROVIDER_TEXT, type AiProvider } from '../../lib/errorTexts';
import { Store } from '../../lib/store';
import { AI_CHECKING, AI_OFF_NAME, AI_OFF_REASON, aiTexts, type AiTexts } from './texts';

export interface AiIdentity {
  provider: AiProvider;
  /** The short name in running text: "Claude", "Copilot", or "AI" while off. */
  name: string;
  /** The full name: "Claude", "GitHub Copilot", or "AI" while off. */
  fullName: string;
  login: string | null;
  profile: string | null;
  off: boolean;
  ready: boolean;
  /** Why AI cannot be used yet, while not ready. */
  notReady: string | null;
  text: AiTexts;
  /** The back end's answer the identity was made from, for the status bar's chip. */
  choice: RepoAi | null;
}

const textsByName = new Map<string, AiTexts>();
const textsFor = (name: string): AiTexts => {
  let t = textsByName.get(name);
  if (!t) textsByName.set(name, (t = aiTexts(name)));
  return t;
};

/** The identity before the back end answered, or after it failed with `notReady`. */
export function waitingIdentity(notReady: string = AI_CHECKING): AiIdentity {
  return {
    provider: 'claude',
    name: PROVIDER_TEXT.claude,
    fullName: PROVIDER_LABEL.claude,
    login: null,
    profile: null,
    off: false,
    ready: false,
    notReady,
    text: textsFor(PROVIDER_TEXT.claude),
    choice: null,
  };
}

export function identityOf(answer: RepoAi): AiIdentity {
  const base = { login: answer.login, profile: answer.profile, ready: true, notReady: null, choice: answer };
  if (answer.choice === 'none') return { ...base, provider: 'claude', name: AI_OFF_NAME, fullName: AI_OFF_NAME, off: true, text: textsFor(AI_OFF_NAME) };
  const provider: AiProvider = answer.choice;
  return { ...base, provider, name: PROVIDER_TEXT[provider], fullName: PROVIDER_LABEL[provider], off: false, text: textsFor(PROVIDER_TEXT[provider]) };
}

/** Why an AI action cannot run, or null when it can. */
export function aiUnavailable(ai: Pick<AiIdentity, 'off' | 'ready' | 'notReady'>): string | null {
  if (ai.off) return AI_OFF_REASON;
  if (!ai.ready) return ai.notReady ?? AI_CHECKING;
  return null;
}

/** The short and full names of a choice, as menus list them. */
export const CHOICE_LABEL: Record<AiChoice, string> = { claude: PROVIDER_LABEL.claude, copilot: PROVIDER_LABEL.copilot, none: 'None' };

/** What the resolution reads of the window's repository settings. */
export interface AiChoiceSource {
  /** The choice stored for a path, if any. */
  stored(path: string): RepoAi | undefined;
  /** Tells the settings what the back end answered for a main path. */
  report(path: string, answer: RepoAi): void;
}

/**
 * The tab's AI identity. `refresh` asks again (the tab calls it when the profiles or the
 * stored choice change); answers for an older path or an older request are dropped.
 */
export class AiIdentityStore extends Store<AiIdentity> {
  private request = 0;
  private disposed = false;

  constructor(
    private readonly api: Pick<Api, 'repoAi'>,
    private path: string,
    private mainPath: string,
    private readonly source: AiChoiceSource,
  ) {
    super(waitingIdentity());
  }

  /** The tab shows another folder (a worktree of the same repository, or another repository); asks again when it changed. */
  setPath(path: string, mainPath: string = path): boolean {
    if (path === this.path && mainPath === this.mainPath) return false;
    const sameRepository = mainPath === this.mainPath;
    this.path = path;
    this.mainPath = mainPath;
    if (!sameRepository) this.set(waitingIdentity());
    this.refresh();
    return true;
  }

  refresh = (): void => {
    if (this.disposed) return;
    const request = ++this.request;
    const { path, mainPath } = this;
    const stored = path === mainPath ? this.source.stored(mainPath) : undefined;
    if (stored) {
      this.show(stored);
      return;
    }
    this.api.repoAi(path).then(
      (answer) => {
        if (request !== this.request || this.disposed) return;
        this.show(answer);
        if (path === mainPath) this.source.report(mainPath, answer);
      },
      (e) => {
        if (request !== this.request || this.disposed) return;
        const error = toApiError(e);
        reportFailure('repoAi', error.kind);
        this.set(waitingIdentity(errorSentence(error)));
      },
    );
  };

  private show(answer: RepoAi): void {
    const now = this.get().choice;
    if (now && JSON.stringify(now) === JSON.stringify(answer)) return;
    this.set(identityOf(answer));
  }

  dispose(): void {
    this.disposed = true;
    this.request++;
    this.release();
  }
}
