// @vitest-environment happy-dom
// The group editor mounted in a document: creating a group and saving at once, the name
// limit, and the library picker's buttons and empty texts.

import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../../lib/mounted';
import type { LibraryEntry, RepoGroup } from '../../api/types';
import { GroupEditor, type GroupEditorProps } from './GroupDialogs';

const group = (id: string, over: Partial<RepoGroup> = {}): RepoGroup => ({ id, name: id.toUpperCase(), color: 'secondary', parent: null, repos: [], profile: null, ...over });
const entry = (path: string): LibraryEntry => ({ path, lastOpened: null, cloneUrl: null, lastBranch: null, tracking: null, addedBy: 'opened', addedAt: '', cloning: null });

function mount(over: Partial<GroupEditorProps>) {
  const props: GroupEditorProps = {
    request: { mode: 'edit', id: 'a' },
    groups: [group('a')],
    profiles: [],
    entries: [],
    platform: 'linux',
    home: null,
    label: (p) => p,
    onClose: vi.fn(),
    onSave: vi.fn(),
    onImport: vi.fn(),
    ...over,
  };
  act(() => dom.root.render(createElement(GroupEditor, props)));
  return props;
}

const button = (name: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === name || b.getAttribute('aria-label') === name)!;
const text = () => document.body.textContent ?? '';
const type = (input: HTMLInputElement, value: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });

const dom = mountedRoot();

describe('the group editor', () => {
  it('creating and saving without changes saves one group named "New group" with the next free colour', () => {
    const p = mount({ request: { mode: 'create', parent: null }, groups: [group('a')] });
    act(() => button('Save').click());
    const [edits] = (p.onSave as ReturnType<typeof vi.fn>).mock.calls[0]! as [((g: readonly RepoGroup[]) => readonly RepoGroup[])[]];
    const saved = edits.reduce<readonly RepoGroup[]>((gs, e) => e(gs), [group('a')]);
    expect(saved.map((g) => [g.name, g.color, g.parent])).toEqual([['A', 'secondary', null], ['New group', 'emphasised', null]]);
  });

  it('a name of 65 characters disables Save and shows the problem', () => {
    mount({});
    const name = document.querySelector<HTMLInputElement>('.vorn-field input')!;
    type(name, 'x'.repeat(65));
    expect(button('Save').disabled).toBe(true);
    expect(text()).toContain('Keep it to 64 characters');
    type(name, 'x'.repeat(64));
    expect(button('Save').disabled).toBe(false);
  });

  it('offers "Add" for a repository in no group, "Move here" for one in another, and "Full" when the group holds 200', () => {
    mount({ groups: [group('a'), group('b', { repos: ['/lib/b1'] })], entries: [entry('/lib/b1'), entry('/lib/free')] });
    const rows = [...document.querySelectorAll('.vorn-picker-row')].map((r) => r.querySelector('button')!.textContent);
    expect(rows).toEqual(['Add', 'Move here']);
    act(() => dom.root.unmount());
    dom.root = createRoot(dom.host);
    mount({ groups: [group('a', { repos: Array.from({ length: 200 }, (_, i) => `/f/${i}`) })], entries: [entry('/lib/free')] });
    const full = document.querySelector<HTMLButtonElement>('.vorn-picker-row button')!;
    expect([full.textContent, full.disabled]).toEqual(['Full', true]);
  });

  it.each([
    ['an empty library', [], [group('a')], 'Your library is empty.'],
    ['every repository already here', [entry('/lib/x')], [group('a', { repos: ['/lib/x'] })], 'Every repository is already in this group.'],
  ])('says so for %s', (_, entries, groups, message) => {
    mount({ entries, groups });
    expect(text()).toContain(message);
  });
});
