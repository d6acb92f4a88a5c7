// The settings page's sections and its search across settings and keyboard shortcuts.

import { COMMAND_TABLE, chordLabel, type KeyPlatform, type Keymap } from '../app/keys';

export type SectionId = 'profiles' | 'appearance' | 'terminal' | 'editor' | 'cli' | 'keyboard' | 'about';

export interface SectionInfo {
  id: SectionId;
  label: string;
  group: string;
  heading: string;
  text: string;
  width: number;
}

export const SECTIONS: readonly SectionInfo[] = [
  { id: 'profiles', label: 'Profiles', group: 'You', heading: 'Profiles', text: 'A profile is who you are in git: name, email, signing key and GitHub account. Each one is a git config file Vorn includes where you choose.', width: 900 },
  { id: 'appearance', label: 'Appearance', group: 'Look', heading: 'Appearance', text: 'How Vorn looks on this computer. Changes show at once.', width: 720 },
  { id: 'terminal', label: 'Terminal', group: 'Tools Vorn opens', heading: 'Terminal', text: 'The shell Vorn starts in the terminal drawer. Sessions already open keep theirs.', width: 720 },
  { id: 'editor', label: 'Editor', group: 'Tools Vorn opens', heading: 'Editor', text: '', width: 900 },
  { id: 'cli', label: 'Command line', group: 'Tools Vorn opens', heading: 'Command line', text: 'Open repositories in Vorn from any terminal.', width: 720 },
  {
    id: 'keyboard',
    label: 'Keyboard',
    group: 'Keys and app',
    heading: 'Keyboard',
    text: 'Every action Vorn can do from the keyboard. Click a shortcut to change it. To see what a combination does, turn on Record keys and press it.',
    width: 1000,
  },
  { id: 'about', label: 'Updates and about', group: 'Keys and app', heading: 'Updates and about', text: '', width: 720 },
];

export function editorText(chord: string | null): string {
  const open = chord ? `Open in editor (${chord})` : 'Open in editor';
  return `${open} and conflicts open files here. Vorn lists the editors it found; add your own if yours isn't there.`;
}

interface IndexEntry {
  label: string;
  section: SectionId;
  words: string;
}

const INDEX: readonly IndexEntry[] = [
  { label: 'Profiles', section: 'profiles', words: 'name, email, identity' },
  { label: 'Commit signing', section: 'profiles', words: 'gpg ssh key sign' },
  { label: 'GitHub account', section: 'profiles', words: 'github login sign in' },
  { label: 'AI per profile', section: 'profiles', words: 'ai claude copilot' },
  { label: 'Default profile', section: 'profiles', words: 'default gitconfig' },
  { label: 'Groups', section: 'profiles', words: 'group' },
  { label: 'Global rules', section: 'profiles', words: 'rule includeif folder branch remote' },
  { label: 'Theme', section: 'appearance', words: 'light dark system' },
  { label: 'Text size', section: 'appearance', words: 'zoom font size' },
  { label: 'UI font', section: 'appearance', words: 'font typeface inter' },
  { label: 'Code font', section: 'appearance', words: 'monospace font terminal diff jetbrains' },
  { label: 'Diff layout', section: 'appearance', words: 'inline split diff' },
  { label: 'Author pictures', section: 'appearance', words: 'avatars gravatar initials' },
  { label: 'Shell', section: 'terminal', words: 'powershell bash cmd' },
  { label: 'Open in editor', section: 'editor', words: 'vs code cursor zed' },
  { label: 'vorn command', section: 'cli', words: 'path install terminal' },
  { label: 'Updates', section: 'about', words: 'version release check' },
  { label: 'Logs', section: 'about', words: 'log logs bug report debug detailed' },
  { label: 'Keyboard shortcuts', section: 'keyboard', words: 'keys shortcut keybinding' },
];

export interface SearchHit {
  label: string;
  section: SectionId;
  place: string;
  /** The command label handed to the keyboard section for a shortcut hit. */
  command: string | null;
}

/**
 * The hits of a query: index entries of sections that exist (and whose entries are shown),
 * then the commands whose label holds it.
 */
export function searchSettings(query: string, shown: (entry: { label: string; section: SectionId }) => boolean, keymap: Keymap, platform: KeyPlatform): SearchHit[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  const hits: SearchHit[] = [];
  for (const e of INDEX) {
    if (!shown(e)) continue;
    const section = SECTIONS.find((s) => s.id === e.section)!;
    if (`${e.label} ${e.words} ${section.label} ${section.group}`.toLowerCase().includes(q)) hits.push({ label: e.label, section: e.section, place: section.label, command: null });
  }
  if (shown({ label: 'Keyboard shortcuts', section: 'keyboard' })) {
    for (const c of COMMAND_TABLE) {
      if (!c.label.toLowerCase().includes(q)) continue;
      const chord = keymap.get(c.id);
      hits.push({ label: `${c.label} shortcut`, section: 'keyboard', place: `Keyboard · ${chord ? chordLabel(chord, platform) : 'None'}`, command: c.label });
    }
  }
  return hits;
}
