import { describe, expect, it } from 'vitest';
import { buildKeymap, parseChord } from '../app/keys';
import { clashText, dialogStatus, keyList, keyRow, keySummary, recordedLine, savedOverrides, summaryText } from './keyboard';

const chord = (text: string) => parseChord(text)!;

describe('keyboard rows and summary', () => {
  it('Fetch All on Mod+J: "1 shortcut changed, 1 clash", and Toggle Commit Panel wins', () => {
    const keymap = buildKeymap({ 'repo.fetch': 'Mod+J' });
    expect(summaryText(keySummary(keymap))).toBe('1 shortcut changed, 1 clash');
    expect(clashText(keyRow(keymap, 'repo.fetch'))).toBe('Never runs: Toggle Commit Panel wins');
    expect(clashText(keyRow(keymap, 'view.details'))).toBe('Also on Fetch All');
  });

  it('a command earlier in the table runs: "Also on Push"', () => {
    const keymap = buildKeymap({ 'repo.fetch': 'Mod+Shift+K' });
    expect(clashText(keyRow(keymap, 'repo.fetch'))).toBe('Also on Push');
    expect(clashText(keyRow(keymap, 'repo.push'))).toBe('Never runs: Fetch All wins');
  });

  it.each([
    [{}, 'No shortcuts changed'],
    [{ 'repo.fetch': null, 'repo.pull': null }, '2 shortcuts changed'],
    [{ 'app.init': 'F6' }, '1 shortcut changed'],
  ])('summary of %j reads %s', (overrides, text) => {
    expect(summaryText(keySummary(buildKeymap(overrides)))).toBe(text);
  });

  it('fixed commands are not rebindable, and a removed default counts as changed', () => {
    const keymap = buildKeymap({ 'view.details': null });
    expect(keyRow(keymap, 'graph.copySha').fixed).toBe(true);
    expect(keyRow(keymap, 'view.details')).toMatchObject({ changed: true, chord: null, clash: null });
  });
});

describe('the list', () => {
  const rowsOf = (entries: ReturnType<typeof keyList>) => entries.flatMap((e) => (e.kind === 'row' ? [e.row.id] : e.kind === 'fold' ? ['fold'] : []));

  it('folds the eight tab commands into one row showing the Mod part and "1 – 8"', () => {
    const list = keyList(buildKeymap({}), 'windows', 'all', '', null, false);
    const ids = rowsOf(list);
    expect(ids.slice(0, 6)).toEqual(['tab.new', 'tab.close', 'tab.next', 'tab.previous', 'fold', 'tab.gotoLast']);
    expect(list.find((e) => e.kind === 'fold')).toEqual({ kind: 'fold', changed: false, clashing: false, open: false, shortcut: 'Ctrl' });
    expect(rowsOf(keyList(buildKeymap({}), 'windows', 'all', '', null, true))).toContain('tab.goto8');
  });

  it('a changed tab command shows "Set one by one"; a clashing one keeps the eight unfolded', () => {
    const changed = keyList(buildKeymap({ 'tab.goto3': 'Mod+Shift+3' }), 'linux', 'all', '', null, false).find((e) => e.kind === 'fold');
    expect(changed).toMatchObject({ changed: true, shortcut: null, open: false });
    const clashing = keyList(buildKeymap({ 'tab.goto3': 'Mod+J' }), 'linux', 'all', '', null, false);
    expect(clashing.find((e) => e.kind === 'fold')).toMatchObject({ clashing: true, open: true });
    expect(rowsOf(clashing)).toContain('tab.goto3');
  });

  it('filters by changes, clashes, search text without spaces, and a recorded chord; no fold then', () => {
    const keymap = buildKeymap({ 'repo.fetch': 'Mod+J' });
    expect(rowsOf(keyList(keymap, 'linux', 'changed', '', null, false))).toEqual(['repo.fetch']);
    expect(rowsOf(keyList(keymap, 'linux', 'clashes', '', null, false))).toEqual(['view.details', 'repo.fetch']);
    expect(rowsOf(keyList(keymap, 'linux', 'all', 'go to tab', null, false))).toEqual([...Array.from({ length: 8 }, (_, i) => `tab.goto${i + 1}`)]);
    expect(rowsOf(keyList(keymap, 'linux', 'all', 'ctrl+shift+k', null, false))).toEqual(['repo.push']);
    expect(rowsOf(keyList(keymap, 'linux', 'all', '', chord('Mod+P'), false))).toEqual(['app.switcher']);
  });
});

describe('recording and the shortcut dialog', () => {
  it.each([
    ['Mod+P', 'Ctrl+P runs Switch Repository…. Works anywhere in Vorn, text fields included.'],
    ['Alt+K', 'Alt+K: Alt with a character key types a character. Add another modifier.'],
    ['Mod+Q', 'Ctrl+Q: Reserved by the system'],
    ['Mod+Shift+Y', "Ctrl+Shift+Y is free. Click a command's shortcut below to use it."],
  ])('recording %s says %s', (text, line) => {
    expect(recordedLine(buildKeymap({}), chord(text), 'windows').text).toBe(line);
  });

  it('a clashing recorded chord names who runs', () => {
    expect(recordedLine(buildKeymap({ 'repo.fetch': 'Mod+J' }), chord('Mod+J'), 'linux').text).toBe(
      'Ctrl+J is set for Toggle Commit Panel and Fetch All. Only Toggle Commit Panel runs, since it comes first.',
    );
  });

  it('Fetch All on Mod+J takes it from Toggle Commit Panel by Replace', () => {
    const status = dialogStatus({}, 'repo.fetch', chord('Mod+J'), 'linux');
    expect(status).toEqual({ kind: 'clash', others: ['view.details'], text: 'Used by Toggle Commit Panel. Replace takes it from Toggle Commit Panel, which is left without a shortcut.' });
    const saved = savedOverrides({}, 'repo.fetch', chord('Mod+J'), ['view.details']);
    expect(saved).toEqual({ 'repo.fetch': 'Mod+J', 'view.details': null });
    const keymap = buildKeymap(saved);
    expect(keyRow(keymap, 'view.details')).toMatchObject({ chord: null, changed: true });
    expect(keyRow(keymap, 'repo.fetch')).toMatchObject({ changed: true, clash: null });
  });

  it('Theme: Light on Ctrl+P leaves the switcher without a shortcut; a free chord is free', () => {
    expect(dialogStatus({}, 'view.themeDark', chord('Mod+Shift+Y'), 'linux')).toEqual({ kind: 'free', text: 'Free. Nothing else uses Ctrl+Shift+Y.' });
    expect(savedOverrides({}, 'view.themeLight', chord('Mod+P'), ['app.switcher'])).toEqual({ 'view.themeLight': 'Mod+P', 'app.switcher': null });
  });

  it.each([
    ['Escape', 'refused'],
    ['F5', 'free'],
    ['Mod+Shift+F', 'current'],
  ])('binding %s to Fetch All is %s', (text, kind) => {
    expect(dialogStatus({}, 'repo.fetch', chord(text), 'linux').kind).toBe(kind);
  });
});
