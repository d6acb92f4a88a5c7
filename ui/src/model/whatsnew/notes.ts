// Release notes: the small document each version ships with, its reader, and the decision
// at start whether the notes of the running version open.

export type NoteKind = 'new' | 'improved' | 'fixed';

export interface NoteItem {
  text: string;
  detail: string | null;
}

export interface ReleaseNotes {
  date: string | null;
  groups: { kind: NoteKind; items: NoteItem[] }[];
}

const FIRST = /^# (\d+\.\d+\.\d+)(?: · (\d{4}-\d{2}-\d{2}))?$/;
const HEADINGS: Record<string, NoteKind> = { '## New': 'new', '## Improved': 'improved', '## Fixed': 'fixed' };
const ORDER: NoteKind[] = ['new', 'improved', 'fixed'];

/** The notes of a document, or null when any line breaks the format. */
export function readNotes(text: string): ReleaseNotes | null {
  const lines = text.split(/\r?\n/).filter((l) => l.trim() !== '');
  const first = FIRST.exec(lines[0] ?? '');
  if (!first) return null;
  const groups: ReleaseNotes['groups'] = [];
  let lastOrder = -1;
  let item: NoteItem | null = null;
  for (const line of lines.slice(1)) {
    const heading = HEADINGS[line];
    if (heading) {
      const order = ORDER.indexOf(heading);
      if (order <= lastOrder) return null;
      lastOrder = order;
      groups.push({ kind: heading, items: [] });
      item = null;
    } else if (line.startsWith('- ')) {
      const group = groups.at(-1);
      const text = line.slice(2).trim();
      if (!group || text === '') return null;
      item = { text, detail: null };
      group.items.push(item);
    } else if (line.startsWith('  ') && !line.startsWith('   ')) {
      const detail = line.trim();
      if (!item || item.detail !== null || detail === '') return null;
      item.detail = detail;
    } else return null;
  }
  if (groups.length === 0 || groups.some((g) => g.items.length === 0)) return null;
  return { date: first[2] ?? null, groups };
}

const SHIPPED = import.meta.glob<string>('../../../../docs/releases/*.md', { query: '?raw', import: 'default', eager: true });

/** The documents shipped with the interface, by their name "/docs/releases/{version}.md". */
export const shippedNotes: ReadonlyMap<string, string> = new Map(
  Object.entries(SHIPPED).map(([file, text]) => [`/docs/releases/${file.slice(file.lastIndexOf('/') + 1)}`, text]),
);

export function notesOf(version: string, shipped: ReadonlyMap<string, string> = shippedNotes): ReleaseNotes | null {
  const text = shipped.get(`/docs/releases/${version}.md`);
  return text === undefined ? null : readNotes(text);
}

export interface StartDecision {
  open: boolean;
  store: boolean;
  updatedFrom: string | null;
}

/** Whether the running version's notes open once the launch is done, and whether it is stored as seen. */
export function decideAtStart(running: string, lastSeen: string | null, settingsExisted: boolean, hasNotes: boolean): StartDecision {
  if (lastSeen === running) return { open: false, store: false, updatedFrom: null };
  if (lastSeen === null && !settingsExisted) return { open: false, store: true, updatedFrom: null };
  if (!hasNotes) return { open: false, store: true, updatedFrom: null };
  return { open: true, store: true, updatedFrom: lastSeen };
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "Dec 10, 2026" for "2026-12-10", read in UTC; null for a date that does not exist. */
export function noteDate(date: string): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  if (Number.isNaN(d.getTime()) || d.getUTCDate() !== Number(m[3]) || d.getUTCMonth() !== Number(m[2]) - 1) return null;
  return `${MONTHS[d.getUTCMonth()]} ${d.getUTCDate()}, ${d.getUTCFullYear()}`;
}

/** The part of an update state what's new reads: the release it offers, if any. */
export interface OfferedRelease {
  version: string;
  notes: string | null;
  date: string | null;
}

/**
 * The notes shown for a version: the shipped ones for the running version, else those of
 * the offered release of exactly that version (read with the same reader, dated with the
 * release's publication day), else none.
 */
export function resolveNotes(version: string, running: string, offered: OfferedRelease | null, shipped: ReadonlyMap<string, string> = shippedNotes): ReleaseNotes | null {
  if (version === running) return notesOf(version, shipped);
  if (offered === null || offered.version !== version || offered.notes === null) return null;
  const notes = readNotes(offered.notes);
  const day = offered.date === null ? null : (/^\d{4}-\d{2}-\d{2}/.exec(offered.date)?.[0] ?? null);
  return notes && { ...notes, date: day };
}

/** Whether the dialog offers to check again: only for another version, while nothing is ready or downloading. */
export function canRetryNotes(version: string, running: string, phase: string): boolean {
  return version !== running && phase !== 'ready' && phase !== 'downloading';
}
