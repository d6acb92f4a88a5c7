import { describe, expect, it } from 'vitest';
import {
  COMMAND_TABLE,
  buildKeymap,
  chordFromEvent,
  chordLabel,
  chordText,
  clashes,
  commandFor,
  eventMatches,
  parseChord,
  refusal,
  resetOverride,
  setOverride,
  userChord,
} from './keys';
import { keyEvent } from './testing';

const key = keyEvent;

describe('the command table', () => {
  it('holds the 56 commands, each id once', () => {
    expect(COMMAND_TABLE).toHaveLength(56);
    expect(new Set(COMMAND_TABLE.map((c) => c.id)).size).toBe(56);
    for (const c of COMMAND_TABLE) if (c.default !== null) expect(chordText(parseChord(c.default)!)).toBe(c.default);
  });
});

describe('chords', () => {
  it.each([
    ['Mod+Shift+P', true],
    ['Shift+Mod+P', false],
    ['Mod+Mod+P', false],
    ['Mod+p', false],
    ['Cmd+P', false],
    ['Mod+F13', false],
    ['', false],
    ['Ctrl+Alt+Shift+F12', true],
  ])('%s parses: %s', (text, parses) => {
    const c = parseChord(text);
    expect(c !== null).toBe(parses);
    if (c) expect(chordText(c)).toBe(text);
  });

  it.each([
    ['Mod+Minus', 'windows', 'Ctrl+\u2212'],
    ['Mod+Minus', 'macos', '⌘\u2212'],
    ['Ctrl+Tab', 'macos', '⌃⇥'],
    ['Mod+Shift+P', 'linux', 'Ctrl+Shift+P'],
    ['Alt+Shift+ArrowDown', 'macos', '⌥⇧↓'],
    ['Escape', 'windows', 'Esc'],
  ] as const)('%s shows on %s as %s', (text, platform, label) => {
    expect(chordLabel(parseChord(text)!, platform)).toBe(label);
  });

  it.each([
    ['Mod+Q', null],
    ['Alt+A', null],
    ['Shift+K', null],
    ['Mod+Tab', null],
    ['F5', 'F5'],
    ['Shift+F5', 'Shift+F5'],
    ['Ctrl+Backquote', 'Ctrl+Backquote'],
    ['Mod+Shift+I', 'Mod+Shift+I'],
  ])('the user binding %s is taken as %s', (text, taken) => {
    const c = userChord(text);
    expect(c === null ? null : chordText(c)).toBe(taken);
  });

  it('refuses each kind of unusable chord with its own reason', () => {
    const r = (t: string) => refusal(parseChord(t)!);
    expect([r('K'), r('Shift+K'), r('Alt+K'), r('Mod+Alt+K'), r('Ctrl+K'), r('Mod+Backquote'), r('Ctrl+Backquote')]).toEqual([
      'noModifier', 'noModifier', 'altCharacter', 'altGr', 'ctrlCharacter', 'systemSwitcher', null,
    ]);
  });
});

describe('key events', () => {
  const map = buildKeymap({});
  it.each([
    ['Control+Tab on Windows', key('Tab', 'Tab', { ctrlKey: true }), 'windows', 'tab.next'],
    ['Control+Backquote on Windows', key('`', 'Backquote', { ctrlKey: true }), 'windows', 'view.terminal'],
    ['the Windows key held', key('t', 'KeyT', { ctrlKey: true, metaKey: true }), 'windows', null],
    ['Control and the "1" key of a French layout', key('&', 'Digit1', { ctrlKey: true }), 'windows', 'tab.goto1'],
    ['Control and the physical K of a Russian layout', key('л', 'KeyK', { ctrlKey: true, shiftKey: true }), 'linux', 'repo.push'],
    ['Command+T on macOS', key('t', 'KeyT', { metaKey: true }), 'macos', 'tab.new'],
    ['Control+T on macOS', key('t', 'KeyT', { ctrlKey: true }), 'macos', null],
    ['Control+Shift+Tab with the empty platform', key('Tab', 'Tab', { ctrlKey: true, shiftKey: true }), '', 'tab.previous'],
  ] as const)('%s', (_, event, platform, id) => {
    expect(commandFor(map, event, platform, 'global')).toBe(id);
  });

  it('a letter follows the layout: a Latin key that types another character does not match', () => {
    // A German layout types "z" on the physical Y key.
    expect(eventMatches(key('z', 'KeyY', { ctrlKey: true }), parseChord('Mod+Y')!, 'linux')).toBe(false);
    expect(eventMatches(key('z', 'KeyY', { ctrlKey: true }), parseChord('Mod+Z')!, 'linux')).toBe(true);
    expect(eventMatches(key('Enter', 'NumpadEnter', { ctrlKey: true }), parseChord('Mod+Enter')!, 'linux')).toBe(true);
  });

  it('records a chord from an event', () => {
    expect(chordFromEvent(key('Control', 'ControlLeft', { ctrlKey: true }), 'linux')).toBeNull();
    expect(chordText(chordFromEvent(key('Tab', 'Tab', { ctrlKey: true }), 'linux')!)).toBe('Ctrl+Tab');
    expect(chordText(chordFromEvent(key('k', 'KeyK', { ctrlKey: true, shiftKey: true }), 'windows')!)).toBe('Mod+Shift+K');
    expect(chordText(chordFromEvent(key('k', 'KeyK', { metaKey: true, ctrlKey: true }), 'macos')!)).toBe('Mod+Ctrl+K');
    expect(chordFromEvent(key('k', 'KeyK', { metaKey: true }), 'windows')).toBeNull();
  });
});

describe('the keymap', () => {
  it('ignores refused, reserved and not rebindable overrides, and honours null', () => {
    const map = buildKeymap({ 'repo.fetch': null, 'tab.new': 'Mod+Q', 'repo.pull': 'Alt+A', 'repo.push': 'Shift+K', 'tab.close': 'Mod+Tab', 'graph.copySha': null });
    expect(map.get('repo.fetch')).toBeNull();
    expect(chordText(map.get('tab.new')!)).toBe('Mod+T');
    expect(chordText(map.get('repo.pull')!)).toBe('Mod+Shift+L');
    expect(chordText(map.get('repo.push')!)).toBe('Mod+Shift+K');
    expect(chordText(map.get('tab.close')!)).toBe('Mod+W');
    expect(chordText(map.get('graph.copySha')!)).toBe('Mod+C');
  });

  it('lists clashes between global commands and within one scope only', () => {
    const map = new Map(buildKeymap({ 'repo.push': 'Mod+J', 'start.remove': 'Mod+Enter' }));
    // Escape alone is refused as a user binding; the clash rule holds for any keymap.
    map.set('tab.new', parseChord('Escape'));
    expect(clashes(map, 'repo.push')).toEqual(['view.details']);
    expect(clashes(map, 'view.details')).toEqual(['repo.push']);
    expect(commandFor(map, key('j', 'KeyJ', { ctrlKey: true }), 'linux', 'global')).toBe('view.details');
    expect(clashes(map, 'tab.new')).toEqual(['graph.clearPicked']);
    expect(clashes(map, 'start.remove')).toEqual([]);
  });

  it('edits overrides without storing defaults', () => {
    const taken = setOverride({}, 'repo.push', parseChord('Mod+J'), 'view.details');
    expect(taken).toEqual({ 'repo.push': 'Mod+J', 'view.details': null });
    expect(setOverride(taken, 'repo.push', parseChord('Mod+Shift+K'), null)).toEqual({ 'view.details': null });
    expect(setOverride({}, 'app.init', null, null)).toEqual({});
    expect(resetOverride(taken, 'view.details')).toEqual({ 'repo.push': 'Mod+J' });
    expect(resetOverride(taken, 'all')).toEqual({});
  });
});
