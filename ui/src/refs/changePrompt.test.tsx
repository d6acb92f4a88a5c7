// @vitest-environment happy-dom
// Where prompts for the AI terminal start: the commit menu's change and delete entries, the
// change prompt box with its send rules and the ways it closes by itself, the delete
// question, and the explanation's follow-up through the drawer's "with AI".

import { act, createElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../lib/mounted';
import { TerminalDrawer, type AiGate } from '../model/terminal/drawer';
import { changePromptGone, changeSendable, changeShasFor, isSendKey } from '../model/terminal/entry';
import { deletePrompt, explainPrompt } from '../model/terminal/prompts';
import type { TerminalApi } from '../model/terminal/sessions';
import { LeavingRefs } from '../model/refs/leaving';
import { ChangePrompt, type ChangePromptProps } from './ChangePrompt';
import { RefActions, type RefActionsDeps } from './refActions';
import { menuEntries, type MenuContext } from './refMenus';

const A = 'a'.repeat(40);
const B = 'b'.repeat(40);
const C = 'c'.repeat(40);

describe('the change prompt rules', () => {
  it.each([
    ['', false],
    ['  \n\t ', false],
    ['\u0007\u0085', false],
    [' split it ', true],
  ])('Send for %j is active: %s', (text, active) => expect(changeSendable(text)).toBe(active));

  it.each([
    ['a commit with no picks', [], [A]],
    ['a picked commit', [A, B], [A, B]],
    ['a commit outside the picks', [A, B], [C]],
  ])('the entry on %s changes %j', (_name, picks, shas) => expect(changeShasFor(shas.length === 1 ? shas[0] : A, picks)).toEqual(shas));

  it.each([
    ['the terminal turns unavailable', { shas: [A], picked: false }, 'AI is off for this repository', [], true],
    ['the picks change, opened for them', { shas: [A, B], picked: true }, null, [A, B, C], true],
    ['the picks go, opened for them', { shas: [A, B], picked: true }, null, [], true],
    ['the same picks', { shas: [A, B], picked: true }, null, [A, B], false],
    ['picks change, opened for one commit', { shas: [A], picked: false }, null, [B, C], false],
  ])('closes when %s: %s', (_name, request, reason, picks, gone) => expect(changePromptGone(request, reason, picks)).toBe(gone));

  it.each([
    [{ key: 'Enter', ctrlKey: true, metaKey: false, isComposing: false }, true],
    [{ key: 'Enter', ctrlKey: false, metaKey: true, isComposing: false }, true],
    [{ key: 'Enter', ctrlKey: true, metaKey: false, isComposing: true }, false],
    [{ key: 'Enter', ctrlKey: false, metaKey: false, isComposing: false }, false],
  ])('%j sends: %s', (e, sends) => expect(isSendKey({ altKey: false, shiftKey: false, ...e })).toBe(sends));
});

describe('the commit menu', () => {
  const ctx = (change: MenuContext['change'], picks: readonly string[] = []): MenuContext => ({
    status: null, busy: false, current: 'main', head: C, tips: new Map(), tracking: new Map(), remotes: [], remoteBranches: [], worktrees: [], home: '/r',
    deleting: new Set(), leaving: new Set(), drop: null, remoteTags: new Map(), unsureRemotes: [], squash: picks.length >= 2 ? { count: picks.length, off: null } : null,
    ai: { name: 'Claude', off: null, reviewing: null }, change,
  });
  const items = (c: MenuContext) => menuEntries({ kind: 'commit', sha: A }, c).flatMap((e) => (e.kind === 'item' ? [e] : []));

  it('offers "Change with Claude…" for the picks it is in and "Delete with Claude…" last, in danger, both off with the terminal reason', () => {
    const on = items(ctx({ picks: [A, B], off: null }, [A, B]));
    const change = on.find((e) => e.label === 'Change with Claude\u2026')!;
    expect(change.action).toEqual({ kind: 'changeWithClaude', shas: [A, B] });
    expect(change.disabled).toBeNull();
    const last = on[on.length - 1];
    expect([last.label, last.danger, last.action]).toEqual(['Delete with Claude\u2026', true, { kind: 'deleteWithClaude', sha: A }]);
    const off = items(ctx({ picks: [], off: 'AI is off for this repository' }));
    expect(off.filter((e) => e.label.endsWith('with Claude\u2026')).map((e) => e.disabled)).toEqual(['AI is off for this repository', 'AI is off for this repository']);
  });
});

describe('the reference actions', () => {
  function controller(terminalReason: string | null = null) {
    const asked: string[] = [];
    const deps: RefActionsDeps = {
      path: '/r', api: { dropOptions: async () => { throw new Error('unused'); } }, run: async () => null,
      sync: { attempt: async () => null, whileIdle: async () => null }, report: () => undefined, leaving: new LeavingRefs(),
      refs: () => null, status: () => null, tracking: () => null, busy: () => false, copy: () => undefined, openPath: () => undefined,
      openUrl: () => undefined, showConflicts: () => undefined,
      aiName: () => 'Claude',
      onAskClaude: (text) => asked.push(text),
      changePrompt: (shas, instruction) => `change ${shas.join(',')}: ${instruction}`,
      terminalReason: () => terminalReason,
    };
    const actions = new RefActions(deps);
    actions.open({ kind: 'commit', sha: A }, { x: 1, y: 2 }, null);
    return { actions, asked };
  }

  it('asks before deleting with the AI and then types the delete prompt', () => {
    const { actions, asked } = controller();
    actions.choose({ kind: 'deleteWithClaude', sha: A });
    const o = actions.get().overlay!;
    if (o.layer !== 'confirm') throw new Error(o.layer);
    expect([o.text, o.button]).toEqual(['Ask Claude to delete commit aaaaaaa? It rewrites history: every later commit gets a new SHA.', 'Delete']);
    expect(asked).toEqual([]);
    o.run();
    expect(asked).toEqual([deletePrompt(A)]);
  });

  it('opens the change prompt for the commits and sends the cleaned instruction only while the terminal can take it', () => {
    const { actions, asked } = controller();
    actions.choose({ kind: 'changeWithClaude', shas: [A, B] });
    const o = actions.get().overlay!;
    if (o.layer !== 'change') throw new Error(o.layer);
    expect(o.request).toEqual({ shas: [A, B], picked: true });
    actions.sendChange(o.request, ' \u0007 ');
    expect(actions.get().overlay).not.toBeNull();
    actions.sendChange(o.request, ' split \n it ');
    expect(asked).toEqual([`change ${A},${B}: split it`]);
    expect(actions.get().overlay).toBeNull();

    const off = controller('AI is off for this repository');
    off.actions.openChange([A], false, null);
    off.actions.sendChange({ shas: [A], picked: false }, 'split it');
    expect(off.asked).toEqual([]);
  });
});

describe('the change prompt box', () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  const dom = mountedRoot();

  function mount(more: Partial<ChangePromptProps> = {}) {
    const props: ChangePromptProps = {
      request: { shas: [A, B], picked: true }, ai: 'Claude', reason: null, picks: [A, B], at: { x: 10, y: 10 }, opener: null,
      onSend: vi.fn(), onCancel: vi.fn(), onDismiss: vi.fn(), ...more,
    };
    act(() => dom.root.render(createElement(ChangePrompt, props)));
    return props;
  }
  const field = () => dom.host.querySelector('textarea')!;
  const send = () => [...dom.host.querySelectorAll('button')].find((b) => b.textContent === 'Send')!;
  const type = (text: string) =>
    act(() => {
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
      set.call(field(), text);
      field().dispatchEvent(new Event('input', { bubbles: true }));
    });
  const key = (init: KeyboardEventInit & { isComposing?: boolean }) => act(() => void field().dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));

  it('titles itself for the commits, keeps Send inactive while the cleaned text is empty, and sends on Mod+Enter but not while composing', () => {
    const props = mount();
    expect(dom.host.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Change 2 commits');
    expect(dom.host.textContent).toContain('What should Claude do with these commits?');
    expect(field().placeholder).toBe('e.g. Move these commits into their own branch');
    expect(document.activeElement).toBe(field());
    type('  \n ');
    expect(send().disabled).toBe(true);
    key({ key: 'Enter', ctrlKey: true });
    expect(props.onSend).not.toHaveBeenCalled();
    type('split it');
    expect(send().disabled).toBe(false);
    key({ key: 'Enter', ctrlKey: true, isComposing: true });
    expect(props.onSend).not.toHaveBeenCalled();
    key({ key: 'Enter', ctrlKey: true });
    expect(props.onSend).toHaveBeenCalledWith('split it');
  });

  it('reads for one commit', () => {
    mount({ request: { shas: [A], picked: false }, picks: [] });
    expect(dom.host.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Change this commit');
    expect(field().placeholder).toBe('e.g. Move this commit off main into its own branch');
  });

  it.each([
    ['the AI terminal becomes unavailable', { reason: 'AI is off for this repository' }],
    ['the picks change', { picks: [A, B, C] }],
  ])('closes itself when %s', (_name, change) => {
    const props = mount();
    expect(props.onDismiss).not.toHaveBeenCalled();
    act(() => dom.root.render(createElement(ChangePrompt, { ...props, ...change })));
    expect(props.onDismiss).toHaveBeenCalled();
  });
});

describe('prompts through the drawer', () => {
  it('the follow-up sends its commit\'s explain prompt through "with AI": after the consent when asked, at once when allowed', async () => {
    const opened: unknown[] = [];
    const recording: TerminalApi = {
      terminalOpen: (_p, req) => (opened.push(req.kind), new Promise(() => undefined)),
      terminalWrite: async () => true, terminalResize: async () => true, terminalAck: async () => null, terminalClose: async () => true,
    };
    const drawer = new TerminalDrawer(recording, '/r', 'Claude', 'claude');
    const allow = vi.fn(async () => undefined);
    const asking: AiGate = { ready: true, off: false, allowed: false, allow };
    drawer.prompt(explainPrompt(A), asking);
    expect([drawer.get().open, drawer.get().consentPending, opened]).toEqual([true, true, []]);
    await drawer.allow();
    expect(allow).toHaveBeenCalledOnce();
    expect(opened).toEqual([{ kind: 'ai', resume: false, prompt: explainPrompt(A) }]);
    drawer.dispose();
  });
});
