// The keyboard section's rows, filters, clash texts and the sentences of the recorder and
// the shortcut dialog, computed from the command table and the keymap.

import {
  COMMAND_TABLE,
  RESERVED_CHORDS,
  buildKeymap,
  chordLabel,
  chordText,
  clashes,
  commandRecord,
  parseChord,
  refusal,
  type Chord,
  type KeyPlatform,
  type Keymap,
  type Overrides,
  type Refusal,
  type Scope,
} from '../app/keys';

export const KEY_GROUPS: readonly { heading: string; ids: readonly string[] }[] = [
  {
    heading: 'Tabs and windows',
    ids: ['tab.new', 'tab.close', 'tab.next', 'tab.previous', ...Array.from({ length: 8 }, (_, i) => `tab.goto${i + 1}`), 'tab.gotoLast'],
  },
  { heading: 'App', ids: ['app.palette', 'app.switcher', 'app.open', 'app.clone', 'app.init', 'app.checkUpdates', 'app.settings', 'start.remove'] },
  {
    heading: 'View',
    ids: [
      'view.sidebar', 'view.details', 'view.terminal', 'view.hooks', 'view.branches', 'view.zoomIn', 'view.zoomOut', 'view.zoomReset',
      'view.themeLight', 'view.themeDark', 'view.themeSystem', 'graph.head', 'graph.wip', 'commit.focusSummary', 'search.focus',
    ],
  },
  {
    heading: 'Repository',
    ids: [
      'repo.fetch', 'repo.pull', 'repo.push', 'repo.branch', 'repo.stash', 'repo.pop', 'repo.addRemote', 'repo.stageAll', 'repo.unstageAll',
      'repo.openEditor', 'repo.showConflicts', 'repo.resolveConflicts',
    ],
  },
  {
    heading: 'Commits and diffs',
    ids: ['graph.copySha', 'graph.clearPicked', 'commit.commit', 'commit.commitPush', 'diff.nextHunk', 'diff.previousHunk', 'diff.nextFile', 'diff.previousFile'],
  },
];

export const WORKS_IN: Record<Scope, { short: string; long: string }> = {
  global: { short: 'Anywhere', long: 'Works anywhere in Vorn, text fields included.' },
  graph: { short: 'Commit graph', long: 'Works while focus is in the commit graph.' },
  diff: { short: 'Diff pane', long: 'Works while focus is in the diff pane.' },
  commitForm: { short: 'Commit form', long: 'Works while you write a commit message.' },
  start: { short: 'Start page', long: "Works while focus is in the Start page's filter." },
};

export const REFUSALS: Record<Refusal, string> = {
  noModifier: 'Use a modifier key, or a function key on its own.',
  altCharacter: 'Alt with a character key types a character. Add another modifier.',
  altGr: 'This combination is AltGr on some keyboards, which types a character. Pick another.',
  ctrlCharacter: 'Ctrl with a character key alone belongs to the terminal. Add another modifier.',
  systemSwitcher: 'The system uses this key to switch windows.',
};
export const RESERVED = 'Reserved by the system';

const GOTO_IDS = Array.from({ length: 8 }, (_, i) => `tab.goto${i + 1}`);
const ORDER: ReadonlyMap<string, number> = new Map(COMMAND_TABLE.map((c, i) => [c.id, i]));

export interface KeyRow {
  id: string;
  label: string;
  chord: Chord | null;
  scope: Scope;
  changed: boolean;
  fixed: boolean;
  /** The other commands on the same chord, and whether this one runs. */
  clash: { others: string[]; runs: boolean } | null;
  nested: boolean;
}

const label = (id: string) => commandRecord(id)?.label ?? id;

export function keyRow(keymap: Keymap, id: string): KeyRow {
  const cmd = commandRecord(id)!;
  const chord = keymap.get(id) ?? null;
  const defaultChord = cmd.default === null ? null : parseChord(cmd.default);
  const changed = (chord === null ? null : chordText(chord)) !== (defaultChord === null ? null : chordText(defaultChord));
  const others = clashes(keymap, id);
  const runs = others.every((o) => ORDER.get(o)! > ORDER.get(id)!);
  return { id, label: cmd.label, chord, scope: cmd.scope, changed, fixed: !cmd.rebindable, clash: others.length > 0 ? { others, runs } : null, nested: GOTO_IDS.includes(id) };
}

/** "A", "A and B", "A, B and C". */
export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export function clashText(row: KeyRow): string | null {
  if (!row.clash) return null;
  const others = joinNames(row.clash.others.map(label));
  return row.clash.runs ? `Also on ${others}` : `Never runs: ${others} wins`;
}

export interface KeySummary {
  changed: number;
  clashes: number;
}

export function keySummary(keymap: Keymap): KeySummary {
  const rows = COMMAND_TABLE.map((c) => keyRow(keymap, c.id));
  const chords = new Set(rows.filter((r) => r.clash && r.chord).map((r) => chordText(r.chord!)));
  return { changed: rows.filter((r) => r.changed).length, clashes: chords.size };
}

/** The keyboard section's line in the settings navigation. */
export function summaryText({ changed, clashes: n }: KeySummary): string {
  const first = changed === 0 ? 'No shortcuts changed' : `${changed} shortcut${changed === 1 ? '' : 's'} changed`;
  return n === 0 ? first : `${first}, ${n} ${n === 1 ? 'clash' : 'clashes'}`;
}

export type KeyFilter = 'all' | 'changed' | 'clashes';

export type ListEntry =
  | { kind: 'heading'; heading: string }
  | { kind: 'row'; row: KeyRow }
  | { kind: 'fold'; changed: boolean; clashing: boolean; open: boolean; shortcut: string | null };

const squash = (text: string) => text.toLowerCase().replace(/\s+/g, '');

/** The list under the filters: headings, rows, and the folded eight tab commands. */
export function keyList(keymap: Keymap, platform: KeyPlatform, filter: KeyFilter, search: string, recorded: Chord | null, unfolded: boolean): ListEntry[] {
  const q = squash(search);
  const passes = (r: KeyRow) => {
    if (filter === 'changed' && !r.changed) return false;
    if (filter === 'clashes' && !r.clash) return false;
    if (recorded && (!r.chord || chordText(r.chord) !== chordText(recorded))) return false;
    if (q === '') return true;
    return squash(r.label).includes(q) || (r.chord !== null && squash(chordLabel(r.chord, platform)).includes(q));
  };
  const folding = filter === 'all' && q === '' && recorded === null;
  const out: ListEntry[] = [];
  for (const group of KEY_GROUPS) {
    const rows = group.ids.map((id) => keyRow(keymap, id)).filter(passes);
    if (rows.length === 0) continue;
    out.push({ kind: 'heading', heading: group.heading });
    for (const row of rows) {
      if (folding && row.nested) {
        if (row.id !== 'tab.goto1') continue;
        const eight = GOTO_IDS.map((id) => keyRow(keymap, id));
        const changed = eight.some((r) => r.changed);
        const clashing = eight.some((r) => r.clash !== null);
        const mod = keymap.get('tab.goto1');
        const modPart = mod ? chordLabel({ ...mod, key: '1' }, platform).replace(/\+?1$/, '') : null;
        out.push({ kind: 'fold', changed, clashing, open: unfolded || clashing, shortcut: changed ? null : modPart });
        if (unfolded || clashing) for (const r of eight) out.push({ kind: 'row', row: r });
        continue;
      }
      out.push({ kind: 'row', row });
    }
  }
  return out;
}

export const FOLD_LABEL = 'Go to Tab 1 to 8';
export const SET_ONE_BY_ONE = 'Set one by one';

/** The line under the recorder for a recorded chord. */
export function recordedLine(keymap: Keymap, chord: Chord, platform: KeyPlatform): { text: string; tone: 'negative' | 'positive' | 'caution' | 'plain' } {
  const shown = chordLabel(chord, platform);
  const refused = refusal(chord);
  if (refused) return { text: `${shown}: ${REFUSALS[refused]}`, tone: 'negative' };
  if (RESERVED_CHORDS.has(chordText(chord))) return { text: `${shown}: ${RESERVED}`, tone: 'negative' };
  const users = COMMAND_TABLE.filter((c) => {
    const k = keymap.get(c.id);
    return k && chordText(k) === chordText(chord);
  });
  if (users.length === 0) return { text: `${shown} is free. Click a command's shortcut below to use it.`, tone: 'positive' };
  const clashing = users.find((c) => clashes(keymap, c.id).length > 0);
  if (clashing) {
    const group = [clashing.id, ...clashes(keymap, clashing.id)].sort((a, b) => ORDER.get(a)! - ORDER.get(b)!);
    return { text: `${shown} is set for ${joinNames(group.map(label))}. Only ${label(group[0]!)} runs, since it comes first.`, tone: 'caution' };
  }
  return { text: users.map((c) => `${shown} runs ${c.label}. ${WORKS_IN[c.scope].long}`).join(' '), tone: 'plain' };
}

export type DialogStatus =
  | { kind: 'empty' }
  | { kind: 'refused'; text: string }
  | { kind: 'current' }
  | { kind: 'clash'; others: string[]; text: string }
  | { kind: 'free'; text: string };

/** What the shortcut dialog says about a recorded chord for a command. */
export function dialogStatus(overrides: Overrides, id: string, recorded: Chord | null, platform: KeyPlatform): DialogStatus {
  if (!recorded) return { kind: 'empty' };
  const refused = refusal(recorded);
  if (refused) return { kind: 'refused', text: REFUSALS[refused] };
  if (RESERVED_CHORDS.has(chordText(recorded))) return { kind: 'refused', text: RESERVED };
  const keymap = buildKeymap(overrides);
  const now = keymap.get(id) ?? null;
  if (now && chordText(now) === chordText(recorded)) return { kind: 'current' };
  const trial = new Map(keymap);
  trial.set(id, recorded);
  const others = clashes(trial, id);
  const shown = chordLabel(recorded, platform);
  if (others.length > 0) {
    const names = joinNames(others.map(label));
    const verb = others.length === 1 ? 'is' : 'are';
    return { kind: 'clash', others, text: `Used by ${names}. Replace takes it from ${names}, which ${verb} left without a shortcut.` };
  }
  return { kind: 'free', text: `Free. Nothing else uses ${shown}.` };
}

/** The overrides with the command left without a shortcut. */
export function withoutShortcut(overrides: Overrides, id: string): Record<string, string | null> {
  const next: Record<string, string | null> = { ...overrides };
  if ((commandRecord(id)?.default ?? null) === null) delete next[id];
  else next[id] = null;
  return next;
}

/** The overrides after saving a recorded chord, taking it from the commands that had it. */
export function savedOverrides(overrides: Overrides, id: string, chord: Chord, others: readonly string[]): Record<string, string | null> {
  let next = others.reduce<Record<string, string | null>>((o, other) => withoutShortcut(o, other), { ...overrides });
  const text = chordText(chord);
  if (text === (commandRecord(id)?.default ?? null)) delete next[id];
  else next = { ...next, [id]: text };
  return next;
}
