// @vitest-environment happy-dom
import { act, createElement, type ReactElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';
import { CommandContext } from '../kit/commands';
import { mountedRoot } from '../lib/mounted';
import { CommandDispatcher } from '../model/app/dispatcher';
import { buildKeymap } from '../model/app/keys';
import { EditBar, EditForm, EditedMark, type CommitEditProps } from './CommitEdit';


const props = (more: Partial<CommitEditProps> = {}): CommitEditProps => ({
  state: { kind: 'editing', summary: 'x'.repeat(75), body: '', profile: null, upstream: 'origin/main', branch: 'main', head: 'h', focus: 'summary' },
  pending: null,
  startReason: null,
  saveReason: null,
  profiles: [],
  onStart: () => undefined,
  onChange: () => undefined,
  onSave: () => undefined,
  onCancel: () => undefined,
  onUndo: () => undefined,
  active: true,
  ...more,
});
const pictures = { avatars: { want: () => undefined, get: () => ({ kind: 'none' as const }), subscribe: () => () => undefined }, path: '/r', sha: 'c1' };
const withCommands = (el: ReactElement, dispatcher = new CommandDispatcher(() => undefined)) =>
  createElement(CommandContext.Provider, { value: { dispatcher, keymap: buildKeymap({}), platform: 'linux' } }, el);
const html = (el: ReturnType<typeof createElement>) => {
  const div = document.createElement('div');
  div.innerHTML = renderToStaticMarkup(withCommands(el));
  return div;
};

/** 2025-12-28 12:00 UTC: that day in every time zone a test runs in. */
const NOON = 1_766_923_200;

describe('the commit edit views', () => {
  it('shows the date the edit keeps, between the author and the warning', () => {
    const form = html(createElement(EditForm, { edit: props(), author: { name: 'Ann', email: 'ann@x' }, date: NOON, pictures }));
    const date = form.querySelector('[data-edit-date]');
    expect(date?.textContent).toMatch(/^DateDec 28, 2025, \d{1,2}:\d{2}\s?[AP]M$/);
    const author = form.querySelector('[aria-label="Author: Ann ann@x"]')!;
    const warning = form.querySelector('.vorn-edit-warning')!;
    expect(author.compareDocumentPosition(date!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(date!.compareDocumentPosition(warning) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it('counts down from 72, warns about a pushed commit, offers to keep the author, and blocks an empty summary', () => {
    const form = html(createElement(EditForm, { edit: props({ saveReason: 'Write a summary' }), author: { name: 'Ann', email: 'ann@x' }, date: NOON, pictures }));
    expect(form.querySelector('form')?.getAttribute('aria-label')).toBe('Edit message and author');
    expect(form.querySelector('.vorn-edit-count')?.textContent).toBe('-3');
    expect(form.querySelector('.vorn-edit-count')?.getAttribute('data-tone')).toBe('caution');
    expect(form.textContent).toContain('This commit is on origin/main. Applying rewrites it and needs a force push.');
    expect(form.querySelector('[aria-label="Author: Ann ann@x"]')).not.toBeNull();
    expect(form.querySelector('textarea')?.getAttribute('placeholder')).toBe('Add a description');
    const save = [...form.querySelectorAll('button')].find((b) => b.textContent === 'Save edit')!;
    expect(save.hasAttribute('disabled')).toBe(true);
    expect(save.getAttribute('title')).toBe('Write a summary');
  });

  it('marks a waiting edit', () => {
    const pending = { summary: 's', body: '', profile: null, upstream: null, original: { message: 'm', authorName: 'a', authorEmail: 'e' } };
    const mark = html(createElement(EditedMark, { edit: props({ pending }) }));
    expect(mark.querySelector('[title="Not applied yet"]')?.textContent).toBe('Edited');
    expect(mark.querySelector('button')?.textContent).toBe('Undo edit');
    expect(html(createElement(EditedMark, { edit: props() })).textContent).toBe('');
  });

  it.each([
    [1, '1 edited commit on main'],
    [2, '2 edited commits on main'],
  ])('the bar names %i edits and says Applying… while applying', (count, text) => {
    const bar = html(createElement(EditBar, { count, branch: 'main', applying: true, error: null, confirm: null, reason: null, onApply: () => undefined, onDiscard: () => undefined, onDismiss: () => undefined }));
    expect(bar.textContent).toBe(`${text}DiscardApplying\u2026`);
  });
});

describe('keys in the edit form', () => {
  const dom = mountedRoot();

  it('saves with the commit chord, refuses commit and push, moves on with Enter and cancels with Escape', () => {
    const { host, root } = dom;
    const dispatcher = new CommandDispatcher(() => undefined);
    const calls = { save: vi.fn(), cancel: vi.fn() };
    const render = (more: Partial<CommitEditProps>) =>
      act(() => root.render(withCommands(createElement(EditForm, { edit: props({ onSave: calls.save, onCancel: calls.cancel, ...more }), author: { name: 'Ann', email: 'ann@x' }, date: NOON, pictures }), dispatcher)));
    render({});
    const summary = host.querySelector('input')!;
    const key = (init: KeyboardEventInit) => act(() => void summary.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));
    expect(document.activeElement).toBe(summary);

    expect(dispatcher.availability('commit.commitPush', summary)).toBe('Not while editing a commit');
    expect(dispatcher.availability('commit.commit', summary)).toBe(true);
    expect(dispatcher.availability('commit.commit', document.body)).toBe('Focus the commit form first');
    key({ key: 'Enter', code: 'Enter', ctrlKey: true });
    expect(calls.save).toHaveBeenCalledTimes(1);
    key({ key: 'Enter', code: 'Enter', ctrlKey: true, shiftKey: true });
    expect(calls.save).toHaveBeenCalledTimes(1);

    render({ saveReason: 'Write a summary' });
    expect(dispatcher.availability('commit.commit', summary)).toBe('Write a summary');
    key({ key: 'Enter', code: 'Enter', ctrlKey: true });
    expect(calls.save).toHaveBeenCalledTimes(1);

    key({ key: 'Enter', code: 'Enter' });
    expect(document.activeElement?.tagName).toBe('TEXTAREA');
    expect(calls.save).toHaveBeenCalledTimes(1);
    act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    expect(calls.cancel).toHaveBeenCalledTimes(1);

    // A hidden tab's form leaves the keys to the shown one.
    render({ active: false });
    expect(dispatcher.availability('commit.commitPush', summary)).toBe('Focus the commit form first');
  });
});
