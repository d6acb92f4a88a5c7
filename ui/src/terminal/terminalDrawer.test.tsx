import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { buildKeymap } from '../model/app/keys';
import { TerminalDrawer as DrawerState, type AiGate } from '../model/terminal/drawer';
import type { TerminalApi } from '../model/terminal/sessions';
import { TerminalDrawer } from './TerminalDrawer';

// Opens that never answer: the sessions stay starting.
const api: TerminalApi = {
  terminalOpen: () => new Promise(() => undefined),
  terminalWrite: async () => true,
  terminalResize: async () => true,
  terminalAck: async () => null,
  terminalClose: async () => true,
};
const gate: AiGate = { ready: true, off: false, allowed: true, allow: async () => undefined };

function render(state: DrawerState) {
  return renderToStaticMarkup(
    createElement(TerminalDrawer, { drawer: state, active: true, ai: { name: 'Claude', provider: 'claude', login: null, repository: 'r', gate }, keymap: buildKeymap({}), platform: 'linux', focusGraph: () => undefined, motion: false }),
  );
}

describe('the drawer view', () => {
  it('disables "+", Start and Resume with the reason once 8 sessions are open, and shows the full error', async () => {
    const state = new DrawerState(api, '/r', 'Claude', 'claude');
    state.show();
    expect(render(state)).toMatch(/<button type="button" class="vorn-terminal-button" aria-label="New terminal" title="New terminal">\+<\/button>/);
    for (let i = 0; i < 7; i++) void state.store.open({ kind: 'shell' });
    const html = render(state);
    const full = '8 terminals are open. Close one first';
    expect(html).toContain(`aria-label="New terminal" title="${full}" disabled=""`);
    expect(html).toContain(`title="${full}" disabled="">Start Claude</button>`);
    expect(html).toContain(`title="${full}" disabled="">Resume Claude</button>`);
    expect(html.match(/role="tab"/g)).toHaveLength(8);
    expect(html).not.toContain('role="alert"');
    state.store.sendPrompt('explain');
    expect(render(state)).toContain(`<div class="vorn-terminal-error" role="alert"><span>${full}</span>`);
  });

  it('is hidden while closed', () => {
    const state = new DrawerState(api, '/r', 'Claude', 'claude');
    expect(render(state)).toMatch(/^<div class="vorn-terminal-drawer" data-terminal="true" hidden=""/);
  });
});
