// The profiles section's logic: the editing form and its checks, the labels of where an
// identity comes from, the tags and swatches of profiles, the working copy of the global
// rules, and the writes to ~/.gitconfig that ask for consent first and run one at a time.

import type { AiChoice } from '../../api/ai';
import type { Api } from '../../api/client';
import type { SigningSettings } from '../../api/commits';
import type { GlobalRule, IdentitySource, Profile, ProfileFields, ProfileList, RuleCondition } from '../../api/profiles';
import { Store } from '../../lib/store';
import type { RepoSettingsStore } from '../app/repoSettings';
import { PROFILE_TEXTS } from './texts';
import { GithubStatusCheck, type GithubStatusApi } from './githubStatus';

export const MAX_PROFILES = 16;

// ---- Labels, tags and swatches -----------------------------------------------------------

/** The label of an include condition by its prefix ("gitdir:…", "onbranch:…", "hasconfig:…"). */
export function conditionLabel(condition: string | null): string {
  if (condition?.startsWith('gitdir')) return 'Rule: folder';
  if (condition?.startsWith('onbranch')) return 'Rule: branch';
  if (condition?.startsWith('hasconfig')) return 'Rule: remote';
  return 'Rule';
}

/** Where a repository's identity comes from, as a short tag. */
export function sourceLabel(source: IdentitySource): string {
  switch (source.kind) {
    case 'branch':
      return `Branch ${source.branch}`;
    case 'repo':
      return 'This repository';
    case 'group':
      return source.name ? `Group ${source.name}` : 'Group';
    case 'repoConfig':
      return 'Repo config';
    case 'globalRule':
      return conditionLabel(source.condition);
    case 'default':
      return 'Default';
    case 'global':
      return 'Git config';
    case 'none':
      return 'No git identity';
  }
}

function ruleTag(condition: RuleCondition): string | null {
  switch (condition.kind) {
    case 'folder':
      return 'Rule: folder';
    case 'branch':
      return 'Rule: branch';
    case 'remote':
      return 'Rule: remote';
    case 'other':
      return 'Rule';
    case 'default':
      return null;
  }
}

/** "Default" when it is the default, and one tag per global rule that uses the file. */
export function profileTags(file: string, global: Pick<ProfileList['global'], 'default' | 'rules'>): string[] {
  const tags = global.default === file ? ['Default'] : [];
  for (const r of global.rules) {
    const tag = r.file === file ? ruleTag(r.condition) : null;
    if (tag) tags.push(tag);
  }
  return tags;
}

export const tagsText = (tags: readonly string[]) => tags.join(' · ');

/** One of the four lane colours, picked by a hash over the file path. */
export function swatchColour(file: string): number {
  let h = 0;
  for (let i = 0; i < file.length; i++) h = (Math.imul(h, 31) + file.charCodeAt(i)) >>> 0;
  return h % 4;
}

/** The list row's tags after the name. */
export function rowTags(p: Profile, global: ProfileList['global']): string[] {
  const T = PROFILE_TEXTS.tags;
  const tags: string[] = [];
  if (global.default === p.file) tags.push(T.default);
  if (p.github) tags.push(T.github);
  if (p.signing) tags.push(p.signing.format === 'ssh' ? T.ssh : T.gpg);
  if (p.missing) tags.push(T.missing);
  return tags;
}

/** Whether ~/.gitconfig names the file, as default, include or rule: it cannot leave the list. */
export function namedByGlobal(file: string, global: ProfileList['global']): boolean {
  return global.default === file || global.includes.includes(file) || global.rules.some((r) => r.file === file);
}

/** The profile selected when the section opens: the default, else the first, else a new one. */
export function firstSelection(profiles: readonly Profile[], global: ProfileList['global']): string | null {
  return profiles.find((p) => p.file === global.default)?.file ?? profiles[0]?.file ?? null;
}

/** After removing a profile: the next one, else the previous, else none (a new profile). */
export function selectionAfterRemoving(profiles: readonly Profile[], file: string): string | null {
  const at = profiles.findIndex((p) => p.file === file);
  if (at < 0) return profiles[0]?.file ?? null;
  return profiles[at + 1]?.file ?? profiles[at - 1]?.file ?? null;
}

// ---- The editing form ----------------------------------------------------------------------

export type SigningFormat = 'none' | 'openpgp' | 'ssh';

export interface ProfileForm {
  name: string;
  userName: string;
  email: string;
  github: string;
  format: SigningFormat;
  key: string;
  signCommits: boolean;
  ai: AiChoice | null;
}

export const NEW_FORM: ProfileForm = { name: '', userName: '', email: '', github: '', format: 'none', key: '', signCommits: true, ai: null };

export function formOf(p: Profile): ProfileForm {
  return {
    name: p.name,
    userName: p.userName ?? '',
    email: p.email ?? '',
    github: p.github ?? '',
    format: p.signing?.format ?? 'none',
    key: p.signing?.key ?? '',
    signCommits: p.signing?.signCommits ?? true,
    ai: p.ai,
  };
}

export type ProfileProblem = 'nameEmpty' | 'nameTooLong' | 'nameControlChar' | 'identityInvalid' | 'githubLoginInvalid' | 'signingKeyInvalid';

const CONTROL = /\p{Cc}/u;
const codePoints = (s: string) => [...s].length;

function identityPartValid(text: string, most: number, email: boolean): boolean {
  const t = text.trim();
  if (t === '') return true;
  if (CONTROL.test(t) || t.includes('<') || t.includes('>')) return false;
  if (email && /\s/u.test(t)) return false;
  const n = codePoints(t);
  return n >= 1 && n <= most;
}

export function githubLoginValid(login: string): boolean {
  return /^[A-Za-z0-9-]{1,39}$/.test(login) && !login.startsWith('-') && !login.endsWith('-') && !login.includes('--');
}

/** The form's first problem, in the order the checks run; null when it can be saved. */
export function profileProblem(form: ProfileForm, isNew: boolean): ProfileProblem | null {
  const name = form.name.trim();
  if (name === '') return 'nameEmpty';
  if (codePoints(name) > 64) return 'nameTooLong';
  if (CONTROL.test(name)) return 'nameControlChar';
  if (!identityPartValid(form.userName, 128, false) || !identityPartValid(form.email, 254, true)) return 'identityInvalid';
  if (isNew && (form.userName.trim() === '' || form.email.trim() === '')) return 'identityInvalid';
  const login = form.github.trim();
  if (login !== '' && !githubLoginValid(login)) return 'githubLoginInvalid';
  if (form.format !== 'none') {
    const key = form.key.trim();
    if (key === '' || key.length > 4096 || CONTROL.test(key)) return 'signingKeyInvalid';
  }
  return null;
}

const blankToNull = (s: string) => (s.trim() === '' ? null : s.trim());

export function signingOf(form: ProfileForm): SigningSettings | null {
  return form.format === 'none' ? null : { format: form.format, key: form.key.trim(), signCommits: form.signCommits };
}

export function fieldsOf(form: ProfileForm): ProfileFields {
  return {
    name: form.name.trim(),
    userName: blankToNull(form.userName),
    email: blankToNull(form.email),
    github: blankToNull(form.github),
    signing: signingOf(form),
    ai: form.ai,
  };
}

// ---- Global rules ----------------------------------------------------------------------------

/** A rule as the list edits it; `file` is empty until a profile is picked. */
export type RuleRow = GlobalRule;

/** The stored rules the list shows: every rule but the default include. */
export const listedRules = (rules: readonly GlobalRule[]): GlobalRule[] => rules.filter((r) => r.condition.kind !== 'default');

export function addedRule(rules: readonly RuleRow[]): RuleRow[] {
  return [...rules, { condition: { kind: 'folder', pattern: '' }, file: '' }];
}

/** The kind select changes a known rule's kind and keeps its pattern. */
export function withKind(rule: RuleRow, kind: 'folder' | 'branch' | 'remote'): RuleRow {
  const pattern = 'pattern' in rule.condition ? rule.condition.pattern : '';
  return { ...rule, condition: { kind, pattern } };
}

export function withPattern(rule: RuleRow, pattern: string): RuleRow {
  return rule.condition.kind === 'folder' || rule.condition.kind === 'branch' || rule.condition.kind === 'remote' ? { ...rule, condition: { kind: rule.condition.kind, pattern } } : rule;
}

/** Saving waits for every rule to have a profile and every known rule a pattern. */
export function rulesSavable(rules: readonly RuleRow[]): boolean {
  return rules.every((r) => r.file !== '' && (!('pattern' in r.condition) || r.condition.pattern.trim() !== ''));
}

const sameRules = (a: readonly GlobalRule[], b: readonly GlobalRule[]) => a === b || JSON.stringify(a) === JSON.stringify(b);

export interface RulesCopy {
  /** The stored rules the copy started from. */
  base: readonly GlobalRule[];
  rules: RuleRow[];
}

/** The working copy while it still starts from the stored rules; one they changed under is dropped. */
export function workingCopy(copy: RulesCopy | null, stored: readonly GlobalRule[]): RulesCopy | null {
  return copy && sameRules(copy.base, stored) ? copy : null;
}

/** An edit of the rules: the working copy, or a fresh one from the stored rules. */
export function editedCopy(copy: RulesCopy | null, stored: readonly GlobalRule[], change: (rules: RuleRow[]) => RuleRow[]): RulesCopy {
  const live = workingCopy(copy, stored);
  return { base: stored, rules: change(live ? live.rules : listedRules(stored)) };
}

// ---- Writes to ~/.gitconfig ---------------------------------------------------------------

export interface GlobalWritesDeps {
  /** Whether the user allowed changes to ~/.gitconfig. */
  consent: () => boolean;
  grantGlobalConsent: () => Promise<unknown>;
  refresh: () => Promise<void>;
  /** The settings page's loud write: answers the failure's kind, or null. */
  loud: (run: () => Promise<unknown>) => Promise<string | null>;
}

export interface GlobalWritesView {
  /** A write waits for "Allow". */
  asking: boolean;
  running: boolean;
}

/**
 * Writes that change ~/.gitconfig: without consent one waits behind the question, and
 * runs right after "Allow"; only one runs at a time; each ends with a refresh.
 */
export class GlobalWrites extends Store<GlobalWritesView> {
  private waiting: (() => Promise<unknown>) | null = null;

  constructor(private readonly deps: GlobalWritesDeps) {
    super({ asking: false, running: false });
  }

  /** Answers the failure's kind, or null; "busy" when another write runs, "asking" when it waits. */
  run(write: () => Promise<unknown>): Promise<string | null> {
    if (this.get().running || this.get().asking) return Promise.resolve('busy');
    if (!this.deps.consent()) {
      this.waiting = write;
      this.set({ ...this.get(), asking: true });
      return Promise.resolve('asking');
    }
    return this.go(write);
  }

  async allow(): Promise<string | null> {
    const write = this.waiting;
    this.waiting = null;
    this.set({ asking: false, running: true });
    const kind = await this.deps.loud(async () => {
      await this.deps.grantGlobalConsent();
      await this.deps.refresh();
    });
    this.set({ asking: false, running: false });
    if (kind !== null || !write) return kind;
    return this.go(write);
  }

  cancel(): void {
    this.waiting = null;
    this.set({ ...this.get(), asking: false });
  }

  private async go(write: () => Promise<unknown>): Promise<string | null> {
    this.set({ ...this.get(), running: true });
    try {
      return await this.deps.loud(async () => {
        try {
          await write();
        } finally {
          await this.deps.refresh().catch(() => undefined);
        }
      });
    } finally {
      this.set({ ...this.get(), running: false });
    }
  }
}

// ---- The section's calls ----------------------------------------------------------------------

export type ProfilesApi = Pick<Api, 'saveProfile' | 'addProfileFile' | 'setGlobalRules' | 'grantGlobalConsent' | 'moveGlobalUser' | 'checkSigningKey'> & GithubStatusApi;
export type LoudWrite = (run: () => Promise<unknown>) => Promise<string | null>;
export type KeyCheck = 'found' | 'missing' | 'gpgMissing';

/**
 * What the profiles section writes, each through the settings page's loud write and
 * ending with a refresh of the profiles; writes to ~/.gitconfig go through `writes`.
 */
export class ProfilesModel {
  readonly writes: GlobalWrites;

  constructor(
    private readonly api: ProfilesApi,
    private readonly store: RepoSettingsStore,
    private readonly loud: () => LoudWrite,
  ) {
    this.writes = new GlobalWrites({
      consent: () => store.snapshot().consent,
      grantGlobalConsent: () => api.grantGlobalConsent(),
      refresh: () => store.refreshProfiles(),
      loud: (run) => this.loud()(run),
    });
  }

  private refreshed(run: () => Promise<unknown>): Promise<string | null> {
    return this.loud()(async () => {
      try {
        await run();
      } finally {
        await this.store.refreshProfiles().catch(() => undefined);
      }
    });
  }

  /** The GitHub status of one profile editor. */
  githubStatus(): GithubStatusCheck {
    return new GithubStatusCheck(this.api);
  }

  /** Saves the form; answers the saved profile, or the failure's kind. */
  async save(file: string | null, form: ProfileForm): Promise<Profile | string> {
    let saved: Profile | null = null;
    const kind = await this.refreshed(async () => void (saved = await this.api.saveProfile(file, fieldsOf(form))));
    return kind ?? saved!;
  }

  /** What checking the key found; null when the check failed. */
  async checkKey(signing: SigningSettings): Promise<KeyCheck | null> {
    try {
      return await this.api.checkSigningKey(signing);
    } catch {
      return null;
    }
  }

  async addFile(path: string): Promise<Profile | string> {
    let added: Profile | null = null;
    const kind = await this.refreshed(async () => void (added = await this.api.addProfileFile(path.trim())));
    return kind ?? added!;
  }

  remove(file: string): Promise<string | null> {
    return this.refreshed(() => this.store.removeProfile(file));
  }

  setGroupProfile(id: string, file: string | null): Promise<string | null> {
    return this.refreshed(() => this.store.editGroups((groups) => groups.map((g) => (g.id === id ? { ...g, profile: file } : g))));
  }

  /** Writes the default with the stored rules. */
  setDefault(file: string | null): Promise<string | null> {
    return this.writes.run(() => this.api.setGlobalRules(file, listedRules(this.store.snapshot().global.rules)));
  }

  /** Writes the rules in the list's order with the stored default; `done` runs once they are written. */
  saveRules(rules: readonly RuleRow[], done: () => void): Promise<string | null> {
    return this.writes.run(async () => {
      await this.api.setGlobalRules(this.store.snapshot().global.default, [...rules]);
      done();
    });
  }

  moveUser(name: string, done: (profile: Profile) => void): Promise<string | null> {
    return this.writes.run(async () => done(await this.api.moveGlobalUser(name.trim())));
  }
}
