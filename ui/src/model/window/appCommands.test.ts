import { describe, expect, it, vi } from 'vitest';
import type { Preferences } from '../../api/settings';
import { REASONS } from '../app/dispatcher';
import { FULL_TABS, UPDATE_TEXTS } from '../app/texts';
import { appAvailability, runAppCommand, type AppCommandFacts } from './appCommands';

const preferences = (more: Partial<Preferences> = {}) => ({ zoom: 100, theme: 'system', keybindings: {}, ...more }) as Preferences;
const facts = (more: Partial<AppCommandFacts> = {}): AppCommandFacts => ({ screen: 'workspace', preferences: preferences(), busy: false, tabCount: 0, checking: false, ...more });

describe('the "app" layer', () => {
  it.each([
    ['every command on the workspace', facts(), { 'app.palette': true, 'app.settings': true, 'app.checkUpdates': true, 'app.open': true, 'view.zoomIn': true, 'view.zoomOut': true, 'view.zoomReset': REASONS.zoomActual, 'view.themeDark': true }],
    ['a running update check', facts({ checking: true }), { 'app.checkUpdates': UPDATE_TEXTS.checking, 'app.open': true }],
    ['the git-missing screen, where only the palette and the update check are left', facts({ screen: 'gitMissing' }), { 'app.palette': true, 'app.checkUpdates': true, 'app.settings': REASONS.gitMissing, 'app.open': REASONS.gitMissing, 'app.clone': REASONS.gitMissing, 'view.zoomIn': REASONS.gitMissing, 'view.themeDark': REASONS.gitMissing }],
    ['stores not made yet', facts({ preferences: null }), { 'app.palette': true, 'app.settings': REASONS.notReady, 'app.open': REASONS.notReady, 'view.zoomIn': REASONS.notReady, 'view.themeLight': REASONS.notReady }],
    ['no result yet', facts({ screen: null }), { 'app.settings': REASONS.notReady, 'app.open': REASONS.notReady, 'view.zoomIn': true }],
    ['an open running', facts({ busy: true }), { 'app.settings': true, 'app.open': REASONS.notReady, 'app.clone': REASONS.notReady }],
    ['50 tabs open', facts({ tabCount: 50 }), { 'app.settings': true, 'app.open': FULL_TABS, 'app.init': FULL_TABS }],
    ['the largest text', facts({ preferences: preferences({ zoom: 150 }) }), { 'view.zoomIn': REASONS.zoomLargest, 'view.zoomOut': true, 'view.zoomReset': true }],
    ['the smallest text', facts({ preferences: preferences({ zoom: 70 }) }), { 'view.zoomIn': true, 'view.zoomOut': REASONS.zoomSmallest }],
  ] as [string, AppCommandFacts, Record<string, true | string>][])('with %s', (_, f, expected) => {
    expect(Object.fromEntries(Object.keys(expected).map((id) => [id, appAvailability(id, f)]))).toEqual(expected);
  });

  const actions = () => ({ openPalette: vi.fn(), openSettings: vi.fn(), checkUpdates: vi.fn(), openFolder: vi.fn(), showDialog: vi.fn(), setPreference: vi.fn() });
  it.each([
    ['the update check opens the settings at the about section, then checks', 'app.checkUpdates', facts(), [['openSettings', 'about'], ['checkUpdates']]],
    ['the update check on the git-missing screen only checks', 'app.checkUpdates', facts({ screen: 'gitMissing' }), [['checkUpdates']]],
    ['the settings open at no section', 'app.settings', facts(), [['openSettings', null]]],
    ['a clone opens the dialog at GitHub', 'app.clone', facts(), [['showDialog', expect.objectContaining({ view: expect.objectContaining({ kind: 'github' }) })]]],
    ['a larger text steps the zoom', 'view.zoomIn', facts(), [['setPreference', { zoom: 105 }]]],
    ['the actual size at 100% sets nothing', 'view.zoomReset', facts(), []],
    ['the theme already chosen sets nothing', 'view.themeSystem', facts(), []],
    ['a dark theme is set', 'view.themeDark', facts(), [['setPreference', { theme: 'dark' }]]],
  ] as [string, string, AppCommandFacts, unknown[][]][])('%s', (_, id, f, expected) => {
    const a = actions();
    runAppCommand(id, f, a);
    const calls = Object.entries(a).flatMap(([name, fn]) => fn.mock.calls.map((args) => [name, ...args]));
    expect(calls).toEqual(expected);
  });
});
