// Per-repository settings several views edit: aliases, groups, identity profiles with the
// global rules, and the per-repository identity and AI choices. Edits show at once and go
// to the back end strictly one after another; a failed write takes only its own edit back.

import type { AiChoice, RepoAi } from '../../api/ai';
import type { Api } from '../../api/client';
import type { Profile, ProfileList, RepoScope } from '../../api/profiles';
import type { RepoGroup, Settings } from '../../api/settings';
import { toApiError } from '../../lib/error';
import { Store, useStore } from '../../lib/store';
import { pathKey } from '../../lib/paths';
import type { Platform } from '../../lib/platform';

export interface RepoSettingsState {
  aliases: Readonly<Record<string, string>>;
  groups: readonly RepoGroup[];
  profiles: readonly Profile[];
  global: ProfileList['global'];
  consent: boolean;
  choices: Readonly<Record<string, string>>;
  ai: Readonly<Record<string, RepoAi>>;
}

interface Change {
  apply(state: RepoSettingsState): RepoSettingsState;
  write(state: RepoSettingsState): Promise<unknown>;
}

type RepoSettingsApi = Pick<Api, 'setAlias' | 'setGroups' | 'removeProfile' | 'relocateRepo' | 'listProfiles' | 'setAiOverride' | 'repoAi' | 'setRepoProfile'>;

export const PROFILE_REFRESH_TRIES = 3;

/** The profiles before their first listing: no profile is known yet. */
export const UNLISTED_PROFILES: readonly Profile[] = Object.freeze([]);

export function initialRepoSettings(settings: Pick<Settings, 'aliases' | 'groups'>): RepoSettingsState {
  return {
    aliases: { ...settings.aliases },
    groups: settings.groups,
    profiles: UNLISTED_PROFILES,
    global: { default: null, rules: [], includes: [], setsUser: false },
    consent: false,
    choices: {},
    ai: {},
  };
}

function withAlias(state: RepoSettingsState, path: string, alias: string | null): RepoSettingsState {
  if ((state.aliases[path] ?? null) === alias) return state;
  const aliases = { ...state.aliases };
  if (alias === null) delete aliases[path];
  else aliases[path] = alias;
  return { ...state, aliases };
}

/** Moves a repository's place in the groups and its alias from one path to another. */
export function relocated(state: RepoSettingsState, from: string, to: string, platform: Platform): RepoSettingsState {
  if (from === to) return state;
  const fromKey = pathKey(from, platform);
  const toKey = pathKey(to, platform);
  const taken = state.groups.some((g) => g.repos.some((r) => pathKey(r, platform) === toKey));
  const groups = state.groups.map((g) => {
    if (!g.repos.some((r) => pathKey(r, platform) === fromKey)) return g;
    const repos = taken
      ? g.repos.filter((r) => pathKey(r, platform) !== fromKey)
      : g.repos.map((r) => (pathKey(r, platform) === fromKey ? to : r));
    return { ...g, repos };
  });
  const aliases = { ...state.aliases };
  const moving = aliases[from];
  delete aliases[from];
  if (moving !== undefined && aliases[to] === undefined) aliases[to] = moving;
  return { ...state, groups, aliases };
}

export class RepoSettingsStore {
  private readonly shown: Store<RepoSettingsState>;
  private confirmed: RepoSettingsState;
  private pending: Change[] = [];
  private tail: Promise<unknown> = Promise.resolve();
  private confirmedCount = 0;

  constructor(
    initial: RepoSettingsState,
    private readonly api: RepoSettingsApi,
    private readonly platform: Platform,
  ) {
    this.shown = new Store(initial);
    this.confirmed = initial;
  }

  get snapshot() {
    return this.shown.get;
  }

  get subscribe() {
    return this.shown.subscribe;
  }

  /** Resolves once every queued write has finished. */
  settled(): Promise<void> {
    return this.tail.then(() => undefined);
  }

  setAlias(path: string, alias: string | null): Promise<void> {
    return this.queue({ apply: (s) => withAlias(s, path, alias), write: () => this.api.setAlias(path, alias) });
  }

  editGroups(edit: (groups: readonly RepoGroup[]) => readonly RepoGroup[]): Promise<void> {
    return this.queue({
      apply: (s) => ({ ...s, groups: edit(s.groups) }),
      write: (s) => this.api.setGroups([...s.groups]),
    });
  }

  removeProfile(file: string): Promise<void> {
    return this.queue({
      apply: (s) => ({
        ...s,
        profiles: s.profiles.filter((p) => p.file !== file),
        groups: s.groups.map((g) => (g.profile === file ? { ...g, profile: null } : g)),
      }),
      write: () => this.api.removeProfile(file),
    });
  }

  relocate(from: string, to: string, platform: Platform = this.platform): Promise<void> {
    return this.queue({ apply: (s) => relocated(s, from, to, platform), write: () => this.api.relocateRepo(from, to) });
  }

  async refreshProfiles(): Promise<void> {
    let answer: ProfileList | null = null;
    for (let i = 0; i < PROFILE_REFRESH_TRIES; i++) {
      await this.settled();
      const before = this.confirmedCount;
      answer = await this.api.listProfiles();
      if (this.confirmedCount === before) break;
    }
    if (!answer) return;
    this.confirmed = { ...this.confirmed, profiles: answer.profiles, global: answer.global, consent: answer.consent };
    this.reshow();
  }

  async setAiOverride(path: string, choice: AiChoice | null): Promise<void> {
    await this.api.setAiOverride(path, choice);
    this.reportAi(path, await this.api.repoAi(path));
  }

  reportChoice(path: string, choice: string | null): void {
    if ((this.confirmed.choices[path] ?? null) === choice) return;
    const choices = { ...this.confirmed.choices };
    if (choice === null) delete choices[path];
    else choices[path] = choice;
    this.confirmed = { ...this.confirmed, choices };
    this.reshow();
  }

  /** Sets the profile a repository commits with, as its own choice. */
  async setRepoProfile(path: string, file: string | null): Promise<void> {
    await this.api.setRepoProfile(path, { kind: 'repo' }, file);
    this.repoChoiceWritten(path, { kind: 'repo' }, file);
  }

  repoChoiceWritten(path: string, scope: RepoScope, choice: string | null): void {
    if (scope.kind === 'repo') this.reportChoice(path, choice);
  }

  reportAi(path: string, info: RepoAi): void {
    const old = this.confirmed.ai[path];
    if (old && JSON.stringify(old) === JSON.stringify(info)) return;
    this.confirmed = { ...this.confirmed, ai: { ...this.confirmed.ai, [path]: info } };
    this.reshow();
  }

  private queue(change: Change): Promise<void> {
    this.pending.push(change);
    this.shown.set(change.apply(this.shown.get()));
    const run = this.tail.then(async () => {
      try {
        await change.write(change.apply(this.confirmed));
      } catch (error) {
        this.pending = this.pending.filter((c) => c !== change);
        this.reshow();
        throw toApiError(error);
      }
      this.confirmed = change.apply(this.confirmed);
      this.confirmedCount++;
      this.pending = this.pending.filter((c) => c !== change);
    });
    this.tail = run.catch(() => undefined);
    return run;
  }

  private reshow(): void {
    this.shown.set(this.pending.reduce((s, c) => c.apply(s), this.confirmed));
  }
}

export function useRepoSettings(store: RepoSettingsStore): RepoSettingsState {
  return useStore({ get: store.snapshot, subscribe: store.subscribe });
}
