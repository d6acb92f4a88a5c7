// @vitest-environment happy-dom
// The command palette runs only what is available when asked, and a command that became
// unavailable while it was open says why instead of ignoring the key.

import { act, createElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { CommandContext } from '../../kit/commands';
import { mountedRoot } from '../../lib/mounted';
import { CommandDispatcher, paletteCommands } from '../../model/app/dispatcher';
import { buildKeymap } from '../../model/app/keys';
import { Palette } from './Palette';

const dom = mountedRoot();

/** A palette over one source for every layer; `open` says whether its commands are available. Its dispatcher tells no change. */
function mount() {
  const state = { open: true };
  const source = { run: vi.fn(), enabled: () => (state.open ? (true as const) : 'Wait for the last change to finish') };
  const dispatcher = new CommandDispatcher(() => undefined);
  for (const layer of ['app', 'workspace', 'tab'] as const) dispatcher.bind(layer, source);
  const onClose = vi.fn();
  act(() => dom.root.render(createElement(CommandContext.Provider, { value: { dispatcher, keymap: buildKeymap({}), platform: 'linux' } }, createElement(Palette, { onClose }))));
  const input = dom.host.querySelector<HTMLInputElement>('input')!;
  const row = () => dom.host.querySelector<HTMLElement>('[role="option"][aria-selected="true"]')!;
  const enter = () => act(() => void input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
  return { state, source, onClose, row, enter, status: () => dom.host.querySelector('[role="status"]')?.textContent ?? '' };
}

describe('the command palette', () => {
  it('says why when Enter asks for a command that became unavailable while it was open', () => {
    const t = mount();
    expect(t.row().id).toBe(`vorn-palette-${paletteCommands('')[0]}`);
    expect(t.row().getAttribute('aria-disabled')).toBeNull();
    // Unavailable now, and nothing told the palette.
    t.state.open = false;
    t.enter();
    expect(t.onClose).not.toHaveBeenCalled();
    expect(t.source.run).not.toHaveBeenCalled();
    expect(t.row().getAttribute('aria-disabled')).toBe('true');
    expect(t.row().querySelector('.vorn-menu-reason')?.textContent).toBe('Wait for the last change to finish');
    expect(t.status()).toBe('Wait for the last change to finish');
  });

  it('runs an available command after closing', () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    const t = mount();
    t.enter();
    expect(t.onClose).toHaveBeenCalledTimes(1);
    for (const cb of frames.splice(0)) cb(0);
    expect(t.source.run).toHaveBeenCalledWith(paletteCommands('')[0]);
    expect(t.status()).toBe('');
    vi.restoreAllMocks();
  });
});
