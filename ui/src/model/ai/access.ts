// What a repository tab's AI controls ask before they run: whether the repository's tool
// may see this repository, allowing it from the consent question, and taking the
// permission back (a job of that tool running in the tab is cancelled first).

import type { AiProvider } from '../../lib/errorTexts';
import type { ReadableStore } from '../../lib/store';
import { aiUnavailable, type AiIdentity } from './identity';
import type { AiRunner } from './runner';

/** The window's list of which tools each repository allows (kept by the preferences). */
export interface AiAllowList {
  isAllowed(path: string, provider: AiProvider): boolean;
  allowedFor(path: string): AiProvider[];
  set(path: string, provider: AiProvider, allowed: boolean): Promise<void>;
  subscribe(listener: () => void): () => void;
}

export class AiAccess {
  constructor(
    readonly path: string,
    readonly identity: ReadableStore<AiIdentity>,
    readonly runner: AiRunner,
    readonly allowList: AiAllowList,
  ) {}

  /** Why AI cannot run here now (off, or not known yet), or null. */
  unavailable(): string | null {
    return aiUnavailable(this.identity.get());
  }

  /** The repository's tool may run without asking: it is allowed here, or AI is off (nothing would run). */
  allowed(): boolean {
    const ai = this.identity.get();
    return ai.off || this.allowList.isAllowed(this.path, ai.provider);
  }

  /** Allows the repository's tool here; a failure is the caller's to show. */
  allow(): Promise<void> {
    return this.allowList.set(this.path, this.identity.get().provider, true);
  }

  /** Takes a tool's permission back; the tab's running job stops first when it is that tool's. */
  stopAllowing(provider: AiProvider): Promise<void> {
    const ai = this.identity.get();
    if (!ai.off && ai.provider === provider && this.runner.running !== null) this.runner.cancel();
    return this.allowList.set(this.path, provider, false);
  }
}
