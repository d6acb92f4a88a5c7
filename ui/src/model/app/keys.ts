// Key chords, the table of keyboard commands and the keymap built from it and the
// user's overrides. Pure: the keymap is rebuilt whenever the preferences change.

export type KeyPlatform = 'macos' | 'windows' | 'linux' | '';

export interface Chord {
  mod: boolean;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  key: string;
}

export type Scope = 'global' | 'start' | 'graph' | 'commitForm' | 'diff';
export type Layer = 'app' | 'workspace' | 'tab' | 'scope';
export type MenuName = 'app' | 'file' | 'edit' | 'view' | 'repository' | 'window';

export interface CommandRecord {
  id: string;
  label: string;
  default: string | null;
  scope: Scope;
  layer: Layer;
  menu: { name: MenuName; group: number } | null;
  rebindable: boolean;
  repeats: boolean;
}

export type Overrides = Readonly<Record<string, string | null>>;
export type Keymap = ReadonlyMap<string, Chord | null>;

/** The key-event fields the chord functions read. */
export interface KeyInput {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
  keyCode?: number;
  repeat?: boolean;
}

const NAMED_KEYS = [
  'Comma', 'Equal', 'Minus', 'Backquote', 'BracketLeft', 'BracketRight', 'Tab', 'Enter', 'ArrowUp', 'ArrowDown',
  'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown', 'Backspace', 'Delete', 'Escape',
  'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
] as const;
const NAMED: ReadonlySet<string> = new Set(NAMED_KEYS);
const PUNCTUATION: ReadonlySet<string> = new Set(['Comma', 'Equal', 'Minus', 'Backquote', 'BracketLeft', 'BracketRight']);
const MODIFIERS = ['Mod', 'Ctrl', 'Alt', 'Shift'] as const;

const isLetter = (k: string) => /^[A-Z]$/.test(k);
const isDigit = (k: string) => /^[0-9]$/.test(k);
const isFunctionKey = (k: string) => /^F([1-9]|1[0-2])$/.test(k);
/** Letters, digits and the punctuation keys: what typing in a field produces. */
const isCharacterKey = (k: string) => isLetter(k) || isDigit(k) || PUNCTUATION.has(k);
const isKeyName = (k: string) => isLetter(k) || isDigit(k) || NAMED.has(k);

// ---- The command table -------------------------------------------------------------

function g(id: string, label: string, chord: string | null, layer: Layer, menu: MenuName, group: number, repeats = false): CommandRecord {
  return { id, label, default: chord, scope: 'global', layer, menu: { name: menu, group }, rebindable: true, repeats };
}

function s(id: string, label: string, chord: string, scope: Scope, rebindable: boolean, repeats: boolean): CommandRecord {
  return { id, label, default: chord, scope, layer: 'scope', menu: null, rebindable, repeats };
}

const GOTO: CommandRecord[] = Array.from({ length: 8 }, (_, i) =>
  g(`tab.goto${i + 1}`, `Go to Tab ${i + 1}`, `Mod+${i + 1}`, 'workspace', 'window', 2),
);

/** Every command, in the order of the palette, the menus, the settings and key lookup. */
export const COMMAND_TABLE: readonly CommandRecord[] = [
  g('app.palette', 'Command Palette…', 'Mod+Shift+P', 'app', 'view', 1),
  g('tab.new', 'New Tab', 'Mod+T', 'workspace', 'file', 1),
  g('app.switcher', 'Switch Repository…', 'Mod+P', 'workspace', 'file', 1),
  g('app.open', 'Open Repository…', 'Mod+O', 'app', 'file', 2),
  g('app.clone', 'Clone Repository…', 'Mod+Shift+O', 'app', 'file', 2),
  g('app.init', 'Initialize Repository…', null, 'app', 'file', 2),
  g('app.checkUpdates', 'Check for updates…', null, 'app', 'app', 0),
  g('app.settings', 'Settings…', 'Mod+Comma', 'app', 'app', 1),
  g('tab.close', 'Close Tab', 'Mod+W', 'workspace', 'file', 3),
  g('tab.next', 'Next Tab', 'Ctrl+Tab', 'workspace', 'window', 1, true),
  g('tab.previous', 'Previous Tab', 'Ctrl+Shift+Tab', 'workspace', 'window', 1, true),
  ...GOTO,
  g('tab.gotoLast', 'Go to Last Tab', 'Mod+9', 'workspace', 'window', 2),
  g('view.sidebar', 'Toggle Sidebar', 'Mod+B', 'tab', 'view', 2),
  g('view.details', 'Toggle Commit Panel', 'Mod+J', 'tab', 'view', 2),
  g('view.terminal', 'Toggle Terminal', 'Ctrl+Backquote', 'tab', 'view', 2),
  g('view.hooks', 'Hooks', null, 'tab', 'view', 2),
  g('view.branches', 'Show Branches', null, 'tab', 'view', 2),
  g('view.zoomIn', 'Bigger Text', 'Mod+Equal', 'app', 'view', 3, true),
  g('view.zoomOut', 'Smaller Text', 'Mod+Minus', 'app', 'view', 3, true),
  g('view.zoomReset', 'Actual Text Size', 'Mod+0', 'app', 'view', 3),
  g('view.themeLight', 'Theme: Light', null, 'app', 'view', 5),
  g('view.themeDark', 'Theme: Dark', null, 'app', 'view', 5),
  g('view.themeSystem', 'Theme: System', null, 'app', 'view', 5),
  g('repo.fetch', 'Fetch All', 'Mod+Shift+F', 'tab', 'repository', 1),
  g('repo.pull', 'Pull', 'Mod+Shift+L', 'tab', 'repository', 1),
  g('repo.push', 'Push', 'Mod+Shift+K', 'tab', 'repository', 1),
  g('repo.branch', 'New Branch…', 'Mod+Shift+B', 'tab', 'repository', 2),
  g('repo.stash', 'Stash', 'Mod+Shift+S', 'tab', 'repository', 2),
  g('repo.pop', 'Pop Stash', 'Mod+Shift+D', 'tab', 'repository', 2),
  g('repo.addRemote', 'Add Remote…', null, 'tab', 'repository', 2),
  g('repo.stageAll', 'Stage All', 'Mod+Shift+A', 'tab', 'repository', 3),
  g('repo.unstageAll', 'Unstage All', 'Mod+Shift+U', 'tab', 'repository', 3),
  g('repo.openEditor', 'Open in Editor', 'Mod+Shift+E', 'tab', 'repository', 4),
  g('repo.showConflicts', 'Show Conflicts', null, 'tab', 'repository', 5),
  g('repo.resolveConflicts', 'Resolve Conflicts with AI', null, 'tab', 'repository', 5),
  g('graph.head', 'Go to HEAD', 'Mod+Shift+H', 'tab', 'view', 4),
  g('graph.wip', 'Go to Working Changes', null, 'tab', 'view', 4),
  g('commit.focusSummary', 'Focus Commit Summary', 'Mod+Shift+M', 'tab', 'view', 4),
  g('search.focus', 'Search Commits', 'Mod+F', 'tab', 'edit', 1),
  s('start.remove', 'Remove from Library', 'Mod+Backspace', 'start', true, false),
  s('graph.copySha', 'Copy Commit SHA', 'Mod+C', 'graph', false, false),
  s('graph.clearPicked', 'Clear Picked Commits', 'Escape', 'graph', false, false),
  s('commit.commit', 'Commit', 'Mod+Enter', 'commitForm', true, false),
  s('commit.commitPush', 'Commit & Push', 'Mod+Shift+Enter', 'commitForm', true, false),
  s('diff.nextHunk', 'Next Hunk', 'Alt+ArrowDown', 'diff', true, true),
  s('diff.previousHunk', 'Previous Hunk', 'Alt+ArrowUp', 'diff', true, true),
  s('diff.nextFile', 'Next File', 'Alt+Shift+ArrowDown', 'diff', true, true),
  s('diff.previousFile', 'Previous File', 'Alt+Shift+ArrowUp', 'diff', true, true),
];

const BY_ID: ReadonlyMap<string, CommandRecord> = new Map(COMMAND_TABLE.map((c) => [c.id, c]));

export function commandRecord(id: string): CommandRecord | null {
  return BY_ID.get(id) ?? null;
}

export const ZOOM_COMMANDS: ReadonlySet<string> = new Set(['view.zoomIn', 'view.zoomOut', 'view.zoomReset']);

/** The system's and the text fields' own chords; never a user binding. */
export const RESERVED_CHORDS: ReadonlySet<string> = new Set([
  'Mod+Q', 'Mod+H', 'Mod+Alt+H', 'Mod+M', 'Mod+Tab', 'Mod+Backquote', 'Mod+Z', 'Mod+Shift+Z', 'Mod+Y', 'Mod+X', 'Mod+C',
  'Mod+V', 'Mod+A', 'Shift+F10',
]);

// ---- Text form ---------------------------------------------------------------------

export function parseChord(text: string): Chord | null {
  const parts = text.split('+');
  const key = parts.pop()!;
  if (!isKeyName(key)) return null;
  const chord: Chord = { mod: false, ctrl: false, alt: false, shift: false, key };
  let last = -1;
  for (const word of parts) {
    const at = (MODIFIERS as readonly string[]).indexOf(word);
    if (at <= last) return null;
    last = at;
    if (word === 'Mod') chord.mod = true;
    else if (word === 'Ctrl') chord.ctrl = true;
    else if (word === 'Alt') chord.alt = true;
    else chord.shift = true;
  }
  return chord;
}

export function chordText(c: Chord): string {
  const words: string[] = [];
  if (c.mod) words.push('Mod');
  if (c.ctrl) words.push('Ctrl');
  if (c.alt) words.push('Alt');
  if (c.shift) words.push('Shift');
  words.push(c.key);
  return words.join('+');
}

const SHOWN_KEYS: Record<string, string> = {
  Comma: ',', Equal: '=', Minus: '\u2212', Backquote: '`', BracketLeft: '[', BracketRight: ']',
  ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→', Escape: 'Esc',
};
const MAC_KEYS: Record<string, string> = {
  Enter: '↵', Tab: '⇥', Backspace: '⌫', Delete: '⌦', Home: '↖', End: '↘', PageUp: '⇞', PageDown: '⇟',
};

function shownKey(key: string, platform: KeyPlatform): string {
  if (platform === 'macos' && MAC_KEYS[key]) return MAC_KEYS[key];
  return SHOWN_KEYS[key] ?? key;
}

export function chordParts(c: Chord, platform: KeyPlatform): string[] {
  const parts: string[] = [];
  if (platform === 'macos') {
    if (c.ctrl) parts.push('⌃');
    if (c.alt) parts.push('⌥');
    if (c.shift) parts.push('⇧');
    if (c.mod) parts.push('⌘');
  } else {
    if (c.mod || c.ctrl) parts.push('Ctrl');
    if (c.alt) parts.push('Alt');
    if (c.shift) parts.push('Shift');
  }
  parts.push(shownKey(c.key, platform));
  return parts;
}

export function chordLabel(c: Chord, platform: KeyPlatform): string {
  return chordParts(c, platform).join(platform === 'macos' ? '' : '+');
}

export function acceleratorText(c: Chord): string {
  const words: string[] = [];
  if (c.mod) words.push('CmdOrCtrl');
  if (c.ctrl) words.push('Ctrl');
  if (c.alt) words.push('Alt');
  if (c.shift) words.push('Shift');
  words.push(c.key);
  return words.join('+');
}

// ---- Key events --------------------------------------------------------------------

const LONE_MODIFIERS: ReadonlySet<string> = new Set(['Meta', 'Control', 'Alt', 'Shift', 'AltGraph']);

/** The letter or digit a physical code stands for ("KeyK" -> "K", "Digit1" -> "1"). */
function codeCharacter(code: string): string | null {
  const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(code);
  return m ? (m[1] ?? m[2]!) : null;
}

/** The event's key as a letter or digit, upper-cased, when it is one. */
function typedCharacter(key: string): string | null {
  return /^[A-Za-z0-9]$/.test(key) ? key.toUpperCase() : null;
}

export function chordFromEvent(e: KeyInput, platform: KeyPlatform): Chord | null {
  if (LONE_MODIFIERS.has(e.key)) return null;
  const key = NAMED.has(e.code) ? e.code : typedCharacter(e.key) ?? codeCharacter(e.code);
  if (key === null) return null;
  if (platform === 'macos') return { mod: e.metaKey, ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey, key };
  if (e.metaKey) return null;
  const ctrlAlone = key === 'Tab' || key === 'Backquote';
  return { mod: e.ctrlKey && !ctrlAlone, ctrl: e.ctrlKey && ctrlAlone, alt: e.altKey, shift: e.shiftKey, key };
}

function keyMatches(e: KeyInput, key: string): boolean {
  if (NAMED.has(key)) return e.code === key || (key === 'Enter' && e.code === 'NumpadEnter');
  const typed = typedCharacter(e.key);
  if (typed !== null && isLetter(typed) === isLetter(key)) return typed === key;
  if (isLetter(key) && e.key.length === 1) {
    const c = e.key.charCodeAt(0);
    if (c >= 0x21 && c <= 0x7e) return false;
  }
  return codeCharacter(e.code) === key;
}

function modifiersMatch(e: KeyInput, c: Chord, platform: Exclude<KeyPlatform, ''>): boolean {
  if (e.altKey !== c.alt || e.shiftKey !== c.shift) return false;
  if (platform === 'macos') return e.metaKey === c.mod && e.ctrlKey === c.ctrl;
  return !e.metaKey && e.ctrlKey === (c.mod || c.ctrl);
}

export function eventMatches(e: KeyInput, c: Chord, platform: KeyPlatform): boolean {
  if (!keyMatches(e, c.key)) return false;
  if (platform === '') return modifiersMatch(e, c, 'macos') || modifiersMatch(e, c, 'windows');
  return modifiersMatch(e, c, platform);
}

// ---- User bindings -----------------------------------------------------------------

export type Refusal = 'noModifier' | 'altCharacter' | 'altGr' | 'ctrlCharacter' | 'systemSwitcher';

export function refusal(c: Chord): Refusal | null {
  const control = c.mod || c.ctrl;
  if (!control && !c.alt && !isFunctionKey(c.key)) return 'noModifier';
  if (c.alt && !control && isCharacterKey(c.key)) return 'altCharacter';
  if (c.alt && control && isCharacterKey(c.key)) return 'altGr';
  if (c.ctrl && !c.mod && !c.alt && isCharacterKey(c.key) && c.key !== 'Backquote') return 'ctrlCharacter';
  if (c.mod && (c.key === 'Tab' || c.key === 'Backquote')) return 'systemSwitcher';
  return null;
}

export function userChord(text: string): Chord | null {
  const c = parseChord(text);
  if (!c || refusal(c) !== null || RESERVED_CHORDS.has(chordText(c))) return null;
  return c;
}

export function buildKeymap(overrides: Overrides): Keymap {
  const map = new Map<string, Chord | null>();
  for (const cmd of COMMAND_TABLE) {
    let chord = cmd.default === null ? null : parseChord(cmd.default);
    if (cmd.rebindable && Object.prototype.hasOwnProperty.call(overrides, cmd.id)) {
      const o = overrides[cmd.id];
      if (o === null) chord = null;
      else if (typeof o === 'string') chord = userChord(o) ?? chord;
    }
    map.set(cmd.id, chord);
  }
  return map;
}

export function commandFor(keymap: Keymap, e: KeyInput, platform: KeyPlatform, scope: Scope): string | null {
  for (const cmd of COMMAND_TABLE) {
    if (cmd.scope !== scope) continue;
    const chord = keymap.get(cmd.id);
    if (chord && eventMatches(e, chord, platform)) return cmd.id;
  }
  return null;
}

export function clashes(keymap: Keymap, id: string): string[] {
  const own = commandRecord(id);
  const chord = keymap.get(id);
  if (!own || !chord) return [];
  const text = chordText(chord);
  return COMMAND_TABLE.filter((other) => {
    if (other.id === id) return false;
    const c = keymap.get(other.id);
    if (!c || chordText(c) !== text) return false;
    return other.scope === own.scope || other.scope === 'global' || own.scope === 'global';
  }).map((c) => c.id);
}

function withEntry(into: Record<string, string | null>, id: string, chord: string | null): void {
  if (chord === (commandRecord(id)?.default ?? null)) delete into[id];
  else into[id] = chord;
}

export function setOverride(overrides: Overrides, id: string, chord: Chord | null, takenFrom: string | null): Record<string, string | null> {
  const next: Record<string, string | null> = { ...overrides };
  if (takenFrom !== null) withEntry(next, takenFrom, null);
  withEntry(next, id, chord === null ? null : chordText(chord));
  return next;
}

export function resetOverride(overrides: Overrides, id: string | 'all'): Record<string, string | null> {
  if (id === 'all') return {};
  const next: Record<string, string | null> = { ...overrides };
  delete next[id];
  return next;
}

/** The label of a command's current chord, or null without one. */
export function keyHint(keymap: Keymap, id: string, platform: KeyPlatform): string | null {
  const c = keymap.get(id);
  return c ? chordLabel(c, platform) : null;
}
