// Profiles, identities and global rules: identity profile files, the repository's
// effective identity, consent to change the global configuration, and global rules.

import type { AiChoice } from './ai';
import { command, type Caller } from './command';
import type { SigningSettings } from './commits';

// ---- Records ---------------------------------------------------------------------------

export interface Profile {
  file: string;
  name: string;
  userName: string | null;
  email: string | null;
  signing: SigningSettings | null;
  github: string | null;
  ai: AiChoice | null;
  missing: boolean;
}

export interface ProfileFields {
  name: string;
  userName?: string | null;
  email?: string | null;
  signing?: SigningSettings | null;
  github?: string | null;
  ai?: AiChoice | null;
}

export type RuleCondition =
  | { kind: 'default' }
  | { kind: 'folder'; pattern: string }
  | { kind: 'branch'; pattern: string }
  | { kind: 'remote'; pattern: string }
  | { kind: 'other'; raw: string };

export interface GlobalRule {
  condition: RuleCondition;
  file: string;
}

export interface ProfileList {
  profiles: Profile[];
  global: {
    default: string | null;
    rules: GlobalRule[];
    includes: string[];
    setsUser: boolean;
  };
  consent: boolean;
}

export type RepoScope = { kind: 'repo' } | { kind: 'group' } | { kind: 'branch'; branch: string };

export type IdentitySource =
  | { kind: 'branch'; branch: string }
  | { kind: 'repo' }
  | { kind: 'group'; name: string | null }
  | { kind: 'repoConfig' }
  | { kind: 'globalRule'; condition: string | null }
  | { kind: 'default' }
  | { kind: 'global' }
  | { kind: 'none' };

export interface RepoIdentity {
  name: string | null;
  email: string | null;
  profile: { file: string; name: string } | null;
  source: IdentitySource;
  overridden: { file: string; name: string; handSet: 'both' | 'name' | 'email' | null; ownLine: boolean } | null;
  repoProfile: string | null;
  branchProfile: string | null;
  branchLines: boolean;
  missing: string[];
}

// ---- Commands ----------------------------------------------------------------------------

export const PROFILE_COMMANDS = {
  listProfiles: command('list_profiles'),
  saveProfile: command('save_profile', 'file', 'fields'),
  addProfileFile: command('add_profile_file', 'path'),
  removeProfile: command('remove_profile', 'file'),
  setGlobalRules: command('set_global_rules', 'default', 'rules'),
  grantGlobalConsent: command('grant_global_consent'),
  moveGlobalUser: command('move_global_user', 'name'),
  setRepoProfile: command('set_repo_profile', 'path', 'scope', 'file'),
  repoIdentity: command('repo_identity', 'path'),
  removeHandSetIdentity: command('remove_hand_set_identity', 'path'),
};

export function profileApi(c: Caller) {
  const C = PROFILE_COMMANDS;
  return {
    listProfiles: (): Promise<ProfileList> => c.call(C.listProfiles),
    saveProfile: (file: string | null, fields: ProfileFields): Promise<Profile> => c.call(C.saveProfile, file, fields),
    addProfileFile: (path: string): Promise<Profile> => c.call(C.addProfileFile, path),
    removeProfile: (file: string): Promise<null> => c.call(C.removeProfile, file),
    setGlobalRules: (defaultProfile: string | null, rules: GlobalRule[]): Promise<null> =>
      c.call(C.setGlobalRules, defaultProfile, rules),
    grantGlobalConsent: (): Promise<null> => c.call(C.grantGlobalConsent),
    moveGlobalUser: (name: string): Promise<Profile> => c.call(C.moveGlobalUser, name),
    setRepoProfile: (path: string, scope: RepoScope, file: string | null): Promise<null> =>
      c.call(C.setRepoProfile, path, scope, file),
    repoIdentity: (path: string): Promise<RepoIdentity> => c.call(C.repoIdentity, path),
    removeHandSetIdentity: (path: string): Promise<null> => c.call(C.removeHandSetIdentity, path),
  };
}
