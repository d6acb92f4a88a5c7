// Settings store, preferences and repository groups: "settings.json" as the interface
// reads it, and the commands that change its parts.

import type { AiProvider } from '../lib/errorTexts';
import type { AiChoice } from './ai';
import { command, type Caller } from './command';

// ---- Records ---------------------------------------------------------------------------

export type NamedColour = 'secondary' | 'emphasised' | 'plaven-stack' | 'plaven-vacation' | 'plaven-billable';
export type GroupColour = NamedColour | number;

export interface RepoGroup {
  id: string;
  name: string;
  color: GroupColour | null;
  parent: string | null;
  repos: string[];
  profile: string | null;
}

export type EditorKind = 'vsCode' | 'vsCodeInsiders' | 'cursor' | 'windsurf' | 'vsCodium' | 'zed';
export type EditorChoice = EditorKind | { custom: string };

export interface CustomEditor {
  id: string;
  name: string;
  program: string;
  fileArgs: string;
  folderArgs: string;
}

export type FontChoice = { kind: 'default' } | { kind: 'system' } | { kind: 'family'; family: string };

export interface Preferences {
  avatars: boolean;
  diffMode: 'inline' | 'split';
  shell: { kind: 'default' } | { kind: 'path'; path: string };
  editor: EditorChoice;
  customEditors: CustomEditor[];
  theme: 'light' | 'dark' | 'system';
  zoom: number;
  uiFont: FontChoice;
  codeFont: FontChoice;
  keybindings: Record<string, string | null>;
}

export interface Settings {
  groups: RepoGroup[];
  aliases: Record<string, string>;
  baseBranches: Record<string, string>;
  lastOpenRepo: string | null;
  cloneParent: string | null;
  aiRepos: Record<string, AiProvider[]>;
  aiOverrides: Record<string, AiChoice>;
  openTabs: string[];
  preferences: Preferences;
  profileFiles: string[];
  globalConfigConsent: boolean;
  cliOffered: boolean;
  lastSeenVersion: string | null;
}

// ---- Commands ----------------------------------------------------------------------------

export const SETTINGS_COMMANDS = {
  loadSettings: command('load_settings'),
  setTabs: command('set_tabs', 'tabs', 'active'),
  setAlias: command('set_alias', 'path', 'alias'),
  setPreferences: command('set_preferences', 'preferences'),
  setGroups: command('set_groups', 'groups'),
  setSeenVersion: command('set_seen_version', 'version'),
};

export function settingsApi(c: Caller) {
  const C = SETTINGS_COMMANDS;
  return {
    loadSettings: (): Promise<Settings> => c.call(C.loadSettings),
    setTabs: (tabs: string[], active: string | null): Promise<null> => c.call(C.setTabs, tabs, active),
    setAlias: (path: string, alias: string | null): Promise<null> => c.call(C.setAlias, path, alias),
    setPreferences: (preferences: Preferences): Promise<null> => c.call(C.setPreferences, preferences),
    setGroups: (groups: RepoGroup[]): Promise<null> => c.call(C.setGroups, groups),
    setSeenVersion: (version: string): Promise<null> => c.call(C.setSeenVersion, version),
  };
}
