import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildKeymap } from '../app/keys';
import { FontFollower, fitSize, isLetter, startFont, terminalKey, terminalTheme, type FitInput, type FontSource } from './pane';

// An 80x24 emulator whose cells are 7 by 14 units.
const base: FitInput = { screenWidth: 560, screenHeight: 336, cols: 80, rows: 24, paneWidth: 574, paneHeight: 336 };

describe('fit', () => {
  it.each<[string, Partial<FitInput>, { cols: number; rows: number } | null]>([
    ['the same size: no resize', {}, null],
    ['wider and taller, the 14-unit margin kept', { paneWidth: 14 + 7 * 100 + 6, paneHeight: 14 * 30 + 13 }, { cols: 100, rows: 30 }],
    ['a tiny pane clamps to 2 columns and 1 row', { paneWidth: 20, paneHeight: 5 }, { cols: 2, rows: 1 }],
    ['a huge pane clamps to 1000 by 500', { paneWidth: 100_000, paneHeight: 100_000 }, { cols: 1000, rows: 500 }],
    ['no fit while the pane has no width', { paneWidth: 0 }, null],
    ['no fit while the pane has no height', { paneHeight: 0 }, null],
    ['no fit while the screen has no size', { screenWidth: 0, paneWidth: 900 }, null],
    ['no fit while the emulator has no rows', { rows: 0, paneWidth: 900 }, null],
  ])('%s', (_, change, size) => expect(fitSize({ ...base, ...change })).toEqual(size));
});

describe('theme', () => {
  it('takes each colour from its variable, an HSL triple through hsl(), and leaves an empty one to the emulator', () => {
    const vars: Record<string, string> = { '--background': ' #111 ', '--foreground': '0 0% 98%', '--negative': 'red', '--emphasised': 'blue', '--secondary': '' };
    const theme = terminalTheme((v) => vars[v] ?? '');
    expect(theme).toEqual({
      background: '#111',
      cursorAccent: '#111',
      black: '#111',
      foreground: 'hsl(0 0% 98%)',
      cursor: 'hsl(0 0% 98%)',
      white: 'hsl(0 0% 98%)',
      brightWhite: 'hsl(0 0% 98%)',
      red: 'red',
      brightRed: 'red',
      blue: 'blue',
      brightBlue: 'blue',
      magenta: 'blue',
      brightMagenta: 'blue',
    });
  });
});

describe('fonts', () => {
  afterEach(() => vi.useRealTimers());

  const source = (has: boolean, load: () => Promise<unknown[]>): FontSource => ({ check: () => has, load });

  it.each<[string, FontSource, string | null]>([
    ['a family the browser has starts at once', source(true, () => new Promise(() => undefined)), 'Fira'],
    ['a family that loads is used', source(false, async () => [{}]), 'Fira'],
    ['a family that loads nothing falls back', source(false, async () => []), 'monospace'],
    ['a family that fails to load falls back', source(false, () => Promise.reject(new Error('x'))), 'monospace'],
    ['a family still loading after the wait falls back', source(false, () => new Promise(() => undefined)), 'monospace'],
  ])('%s', async (_, fonts, family) => {
    vi.useFakeTimers();
    const picked = startFont('Fira', fonts, () => false);
    await vi.advanceTimersByTimeAsync(500);
    expect(await picked).toBe(family);
  });

  it('creates nothing when the pane went while the font loaded', async () => {
    let gone = false;
    let done: (v: unknown[]) => void = () => undefined;
    const picked = startFont('Fira', source(false, () => new Promise((r) => (done = r))), () => gone);
    gone = true;
    done([{}]);
    expect(await picked).toBeNull();
  });

  it('applies a font change only when it is the latest', async () => {
    const loads: Record<string, (v: unknown[]) => void> = {};
    const applied: string[] = [];
    const follower = new FontFollower('A', { check: () => false, load: (spec) => new Promise((r) => (loads[spec] = r)) }, (f) => applied.push(f));
    const first = follower.change('B');
    const second = follower.change('C');
    loads['12px C']([{}]);
    await second;
    loads['12px B']([{}]);
    await first;
    expect(applied).toEqual(['C']);
    await follower.change('C');
    expect(applied).toEqual(['C']);
  });
});

const key = (k: string, code: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean } = {}, type = 'keydown') => ({
  type,
  key: k,
  code,
  ctrlKey: mods.ctrl ?? false,
  shiftKey: mods.shift ?? false,
  altKey: mods.alt ?? false,
  metaKey: mods.meta ?? false,
});

describe('keys in the terminal (Linux)', () => {
  const keymap = buildKeymap({});
  it.each([
    ['the switcher chord', key('p', 'KeyP', { ctrl: true }), false, 'blocked'],
    ['the drawer chord', key('`', 'Backquote', { ctrl: true }), false, 'blocked'],
    ['an unbound chord', key('J', 'KeyJ', { ctrl: true, shift: true }), false, 'emulator'],
    ['Ctrl+C with a selection', key('c', 'KeyC', { ctrl: true }), true, 'copy'],
    ['Ctrl+C without a selection', key('c', 'KeyC', { ctrl: true }), false, 'emulator'],
    ['Ctrl+Shift+C without a selection', key('C', 'KeyC', { ctrl: true, shift: true }), false, 'copy'],
    ['Ctrl+V', key('v', 'KeyV', { ctrl: true }), false, 'paste'],
    ['Ctrl+C on a Cyrillic layout with a selection', key('с', 'KeyC', { ctrl: true }), true, 'copy'],
    ['Ctrl+V on a Cyrillic layout', key('м', 'KeyV', { ctrl: true }), false, 'paste'],
    ['Alt+C', key('c', 'KeyC', { alt: true, ctrl: true }), true, 'emulator'],
    ['a key-up', key('c', 'KeyC', { ctrl: true }, 'keyup'), true, 'emulator'],
    ['a plain letter', key('c', 'KeyC'), true, 'emulator'],
  ])('%s', (_, e, selection, outcome) => expect(terminalKey(e, keymap, 'linux', selection)).toBe(outcome));

  it('follows the drawer chord when it is rebound', () => {
    const rebound = buildKeymap({ 'view.terminal': 'Mod+Shift+J' });
    expect(terminalKey(key('J', 'KeyJ', { ctrl: true, shift: true }), rebound, 'linux', false)).toBe('blocked');
    expect(terminalKey(key('`', 'Backquote', { ctrl: true }), rebound, 'linux', false)).toBe('emulator');
  });

  it('counts a Latin letter by its value, not its place', () => {
    expect(isLetter(key('c', 'KeyV'), 'c')).toBe(true);
    expect(isLetter(key('v', 'KeyC'), 'c')).toBe(false);
    expect(isLetter(key('Dead', 'KeyC'), 'c')).toBe(true);
  });
});
