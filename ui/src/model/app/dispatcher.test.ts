import { describe, expect, it, vi } from 'vitest';
import { CommandDispatcher, REASONS, handleGlobalKey, paletteCommands, resolveGlobal, type CommandSource, type GlobalKeyEvent } from './dispatcher';
import { buildKeymap, commandRecord, type KeyInput } from './keys';
import { keyEvent } from './testing';

const label = (id: string) => commandRecord(id)!.label;

function source(ran: string[] = []): CommandSource {
  return { run: (id) => ran.push(id), enabled: () => true };
}

function event(k: string, code: string, mods: Partial<KeyInput> = {}): GlobalKeyEvent & { prevented: boolean } {
  const e = {
    ...keyEvent(k, code, mods),
    target: null,
    prevented: false,
    preventDefault() {
      e.prevented = true;
    },
  };
  return e;
}

describe('the palette list', () => {
  it('puts labels that start with the query before those that contain it, each in table order', () => {
    expect(paletteCommands('St').map(label)).toEqual(['Stash', 'Stage All', 'Go to Last Tab', 'Theme: System', 'Pop Stash', 'Unstage All']);
    expect(paletteCommands('  ')).toHaveLength(55);
    expect(paletteCommands('zzz')).toEqual([]);
  });
});

describe('the dispatcher', () => {
  it('keeps the zoom commands available behind a modal and nothing while stopping', () => {
    const d = new CommandDispatcher(() => undefined);
    d.bind('app', source());
    d.bind('tab', source());
    d.setModal(true, 'palette');
    expect(d.availability('view.zoomIn')).toBe(true);
    expect(d.availability('repo.fetch')).toBe(REASONS.dialog);
    expect(d.availability('repo.fetch', null, 'palette')).toBe(true);
    d.setBlocked(true);
    expect(d.availability('view.zoomIn')).toBe(REASONS.dialog);
    expect(d.availability('nothing.here')).toBe(REASONS.notReady);
  });

  it('answers the reason of the missing source, and an old unbind leaves a newer source', () => {
    const d = new CommandDispatcher(() => undefined);
    expect(d.availability('repo.fetch')).toBe(REASONS.repo);
    expect(d.availability('diff.nextHunk')).toBe(REASONS.diff);
    const ran: string[] = [];
    const unbindOld = d.bind('tab', source());
    d.bind('tab', source(ran));
    unbindOld();
    expect(d.run('repo.fetch')).toBe(true);
    expect(ran).toEqual(['repo.fetch']);
    const inside = {} as Element;
    d.bindScope('diff', { ...source(ran), contains: (el) => el === inside });
    expect(d.availability('diff.nextHunk', null)).toBe(REASONS.diff);
    expect(d.run('diff.nextHunk', inside)).toBe(true);
  });

  it('collapses changes into one notification per frame', () => {
    const frames: Array<() => void> = [];
    const d = new CommandDispatcher((cb) => frames.push(cb));
    const listener = vi.fn();
    d.subscribe(listener);
    d.setModal(true);
    d.setModal(true);
    d.setBlocked(true);
    expect(frames).toHaveLength(1);
    frames[0]!();
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe('the window key handler', () => {
  it('runs a held Fetch All once and keeps switching tabs while Ctrl+Tab is held', () => {
    const d = new CommandDispatcher(() => undefined);
    const ran: string[] = [];
    d.bind('tab', source(ran));
    d.bind('workspace', source(ran));
    const map = buildKeymap({});
    for (const repeat of [false, true, true]) {
      handleGlobalKey(d, map, 'windows', event('F', 'KeyF', { ctrlKey: true, shiftKey: true, repeat }));
      handleGlobalKey(d, map, 'windows', event('Tab', 'Tab', { ctrlKey: true, repeat }));
    }
    expect(ran).toEqual(['repo.fetch', 'tab.next', 'tab.next', 'tab.next']);
  });

  it('zooms in from "+" and the keypad while the default chord holds, not after a rebinding', () => {
    const plus = event('+', 'Equal', { ctrlKey: true, shiftKey: true });
    const keypad = event('+', 'NumpadAdd', { ctrlKey: true });
    expect(resolveGlobal(buildKeymap({}), plus, 'windows')).toBe('view.zoomIn');
    expect(resolveGlobal(buildKeymap({}), keypad, 'windows')).toBe('view.zoomIn');
    expect(resolveGlobal(buildKeymap({ 'view.zoomIn': 'Mod+Shift+I' }), keypad, 'windows')).toBeNull();
  });

  it('keeps the page from printing on Mod+P even when nothing takes it', () => {
    const d = new CommandDispatcher(() => undefined);
    const e = event('p', 'KeyP', { ctrlKey: true });
    handleGlobalKey(d, buildKeymap({ 'app.switcher': null }), 'linux', e);
    expect(e.prevented).toBe(true);
  });
});
