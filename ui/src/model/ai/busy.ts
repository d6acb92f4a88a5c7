// The busy face every AI job shows: how it looks at each moment of a run, when the face
// must draw again (only at its thresholds, then once a second for the timer), and the
// timer's text; and the word-by-word reveal of text an AI wrote.

export type BusyPhase = 'running' | 'answered' | 'failed';
export type BusyFace = 'peek' | 'read' | 'think' | 'done' | 'failed';
/** When the elapsed time shows: always, only once a run is late, or never. */
export type TimerMode = 'always' | 'late' | 'never';

export const PEEK_MS = 320;
export const READ_MS = 8000;
export const DONE_MS = 600;
export const LATE_MS = 10_000;

/** The face `elapsed` ms into the phase (for answered: since the answer); null once done is over. */
export function busyFace(phase: BusyPhase, elapsed: number): BusyFace | null {
  if (phase === 'failed') return 'failed';
  if (phase === 'answered') return elapsed < DONE_MS ? 'done' : null;
  if (elapsed < PEEK_MS) return 'peek';
  return elapsed < READ_MS ? 'read' : 'think';
}

const timerFrom = (mode: TimerMode) => (mode === 'always' ? 0 : mode === 'late' ? LATE_MS : Infinity);

export function showsTimer(mode: TimerMode, elapsed: number): boolean {
  return elapsed >= timerFrom(mode);
}

/** How long after `elapsed` ms of running the face draws again: at the next threshold, then on each full second of the timer. */
export function nextDraw(mode: TimerMode, elapsed: number): number {
  const from = timerFrom(mode);
  const marks = [PEEK_MS, READ_MS, from].filter((m) => m > elapsed && Number.isFinite(m));
  if (elapsed >= from) marks.push(from + (Math.floor((elapsed - from) / 1000) + 1) * 1000);
  return Math.min(...marks) - elapsed;
}

/** Minutes, a colon and two-digit seconds. */
export function timerText(elapsed: number): string {
  const s = Math.floor(Math.max(0, elapsed) / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// ---- Word reveal ---------------------------------------------------------------------------------

export interface RevealPart {
  text: string;
  /** Index among the words; null for whitespace, which shows at once. */
  word: number | null;
  /** A long word laid out inline, so that it can break. */
  inline: boolean;
}

export const REVEAL_FADE_MS = 400;
export const LONG_WORD = 16;

/** The text cut at whitespace runs (kept) and after a hyphen between two letters. */
export function revealParts(text: string): RevealPart[] {
  const parts: RevealPart[] = [];
  let word = 0;
  for (const piece of text.split(/(\s+)/)) {
    if (piece === '') continue;
    if (/^\s+$/.test(piece)) {
      parts.push({ text: piece, word: null, inline: false });
      continue;
    }
    for (const w of piece.split(/(?<=\p{L}-)(?=\p{L})/u)) parts.push({ text: w, word: word++, inline: w.length >= LONG_WORD });
  }
  return parts;
}

export const revealStep = (words: number): number => Math.min(18, REVEAL_FADE_MS / Math.max(1, words));

/** When the reveal is over at the latest. */
export const revealEnd = (words: number): number => Math.max(0, words - 1) * revealStep(words) + REVEAL_FADE_MS;
