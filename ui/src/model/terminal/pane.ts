// What the terminal pane decides without an emulator: the size that fits the pane, the
// colours from the theme's variables, the font it starts with and follows, and what a key
// does inside the terminal.

import { eventMatches, type KeyInput, type KeyPlatform, type Keymap } from '../app/keys';

/** Room kept free right of the text for the scroll bar. */
export const PANE_MARGIN = 14;
export const FONT_SIZE = 12;
export const FONT_WAIT_MS = 500;

export interface FitInput {
  /** The emulator's screen element. */
  screenWidth: number;
  screenHeight: number;
  cols: number;
  rows: number;
  /** The pane's inner size. */
  paneWidth: number;
  paneHeight: number;
}

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

/** The size that fills the pane, or null when nothing can be measured or nothing changes. */
export function fitSize(i: FitInput): { cols: number; rows: number } | null {
  const width = i.paneWidth - PANE_MARGIN;
  if (i.screenWidth <= 0 || i.screenHeight <= 0 || i.cols <= 0 || i.rows <= 0 || width <= 0 || i.paneHeight <= 0) return null;
  const cols = clamp(Math.floor(width / (i.screenWidth / i.cols)), 2, 1000);
  const rows = clamp(Math.floor(i.paneHeight / (i.screenHeight / i.rows)), 1, 500);
  return cols === i.cols && rows === i.rows ? null : { cols, rows };
}

const THEME_TOKENS: readonly [string, readonly string[]][] = [
  ['background', ['background', 'cursorAccent', 'black']],
  ['foreground', ['foreground', 'cursor', 'white', 'brightWhite']],
  ['muted-foreground', ['selectionBackground', 'brightBlack']],
  ['negative', ['red', 'brightRed']],
  ['positive', ['green', 'brightGreen']],
  ['caution', ['yellow', 'brightYellow']],
  ['emphasised', ['blue', 'brightBlue', 'magenta', 'brightMagenta']],
  ['secondary', ['cyan', 'brightCyan']],
];

/** A theme variable as a colour: the HSL triples of the tokens go through hsl(), others stay. */
const colour = (value: string): string => (/^[\d.]/.test(value) ? `hsl(${value})` : value);

/** The emulator's colours from the theme's CSS variables; an empty one is left to the emulator. */
export function terminalTheme(read: (variable: string) => string): Record<string, string> {
  const theme: Record<string, string> = {};
  for (const [token, colours] of THEME_TOKENS) {
    const raw = read(`--${token}`).trim();
    if (raw === '') continue;
    const value = colour(raw);
    for (const c of colours) theme[c] = value;
  }
  return theme;
}

/** The monospace family of the interface, as the `--font-mono` variable holds it. */
export const monoFamily = (variable: string): string => variable.trim() || 'monospace';

export interface FontSource {
  check(font: string): boolean;
  load(font: string): Promise<unknown[]>;
}

/**
 * The family to start the emulator with: at once when the browser has it, else once it
 * loaded (within the wait), else "monospace". Null when the pane went meanwhile.
 */
export async function startFont(family: string, fonts: FontSource, gone: () => boolean, wait = FONT_WAIT_MS): Promise<string | null> {
  const spec = `${FONT_SIZE}px ${family}`;
  if (safeCheck(fonts, spec)) return family;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((r) => (timer = setTimeout(() => r(null), wait)));
  const loaded = await Promise.race([fonts.load(spec).catch(() => null), timeout]);
  clearTimeout(timer);
  if (gone()) return null;
  return loaded && loaded.length > 0 ? family : 'monospace';
}

function safeCheck(fonts: FontSource, spec: string): boolean {
  try {
    return fonts.check(spec);
  } catch {
    return false;
  }
}

/** Follows font changes: each is loaded, and only the latest is applied. */
export class FontFollower {
  private counter = 0;
  private stopped = false;

  constructor(
    private family: string,
    private readonly fonts: FontSource,
    private readonly apply: (family: string) => void,
  ) {}

  async change(family: string): Promise<void> {
    if (family === this.family) return;
    this.family = family;
    const n = ++this.counter;
    await this.fonts.load(`${FONT_SIZE}px ${family}`).catch(() => null);
    if (n === this.counter && !this.stopped) this.apply(family);
  }

  stop(): void {
    this.stopped = true;
  }
}

export type KeyOutcome = 'emulator' | 'blocked' | 'copy' | 'paste';

export interface TerminalKeyEvent extends KeyInput {
  type: string;
}

function printableAscii(key: string): boolean {
  if (key.length !== 1) return false;
  const c = key.charCodeAt(0);
  return c >= 0x20 && c <= 0x7e;
}

/** The letter key, also by its physical place when the layout types no Latin letter. */
export function isLetter(e: KeyInput, letter: string): boolean {
  if (e.key.toLowerCase() === letter) return true;
  return !printableAscii(e.key) && e.code === `Key${letter.toUpperCase()}`;
}

function bound(keymap: Keymap, id: string, e: KeyInput, platform: KeyPlatform): boolean {
  const chord = keymap.get(id);
  return chord ? eventMatches(e, chord, platform) : false;
}

/** What a key does in the terminal: given to the emulator, kept from it, copy or paste. */
export function terminalKey(e: TerminalKeyEvent, keymap: Keymap, platform: KeyPlatform, hasSelection: boolean): KeyOutcome {
  if (e.type !== 'keydown') return 'emulator';
  if (bound(keymap, 'app.switcher', e, platform) || bound(keymap, 'view.terminal', e, platform)) return 'blocked';
  if (e.altKey) return 'emulator';
  if (platform === 'macos') {
    if (!e.metaKey || e.ctrlKey) return 'emulator';
    if (e.shiftKey) return 'emulator';
    if (isLetter(e, 'c')) return 'copy';
    if (isLetter(e, 'v')) return 'paste';
    return 'emulator';
  }
  if (!e.ctrlKey || e.metaKey) return 'emulator';
  if (isLetter(e, 'v')) return 'paste';
  if (isLetter(e, 'c') && (e.shiftKey || hasSelection)) return 'copy';
  return 'emulator';
}
