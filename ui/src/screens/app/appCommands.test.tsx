// @vitest-environment happy-dom
// The "app" layer's update check: refused with "Checking…" while a check runs, else opening
// the settings at "Updates and about" and checking; on the git-missing screen it only checks,
// and it and the palette are the only commands left.

import { act, createElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../../lib/mounted';
import { CommandDispatcher, REASONS } from '../../model/app/dispatcher';
import type { RepoOpening } from '../../model/app/opening';
import { useAppCommands, type AppCommandInputs } from './useAppCommands';

function Probe(p: AppCommandInputs) {
  useAppCommands(p);
  return null;
}

function mount(part: Partial<AppCommandInputs>) {
  const commands = new CommandDispatcher();
  const inputs: AppCommandInputs = {
    commands,
    screen: 'workspace',
    preferencesStore: {} as never,
    preferences: null,
    opening: {} as RepoOpening,
    busy: false,
    tabCount: 0,
    openPalette: vi.fn(),
    openSettings: vi.fn(),
    checkUpdates: vi.fn(),
    checking: false,
    updatePhase: 'idle',
    ...part,
  };
  act(() => dom.root.render(createElement(Probe, inputs)));
  return { commands, inputs };
}

const dom = mountedRoot();

describe('app.checkUpdates', () => {
  it('opens the settings at the about section, then checks', () => {
    const { commands, inputs } = mount({});
    expect(commands.availability('app.checkUpdates')).toBe(true);
    commands.run('app.checkUpdates');
    expect(inputs.openSettings).toHaveBeenCalledWith('about');
    expect(inputs.checkUpdates).toHaveBeenCalledTimes(1);
  });

  it('is refused with "Checking…" while a check runs', () => {
    const { commands, inputs } = mount({ checking: true, updatePhase: 'checking' });
    expect(commands.availability('app.checkUpdates')).toBe('Checking…');
    commands.run('app.checkUpdates');
    expect(inputs.checkUpdates).not.toHaveBeenCalled();
  });

  it('only checks on the git-missing screen, where it and the palette are all that is left', () => {
    const { commands, inputs } = mount({ screen: 'gitMissing' });
    commands.run('app.checkUpdates');
    expect(inputs.checkUpdates).toHaveBeenCalledTimes(1);
    expect(inputs.openSettings).not.toHaveBeenCalled();
    expect(commands.availability('app.palette')).toBe(true);
    for (const id of ['app.settings', 'app.open', 'app.clone', 'view.zoomIn', 'view.themeDark']) expect(commands.availability(id)).toBe(REASONS.gitMissing);
  });
});
