// @vitest-environment happy-dom
// The commit details around editing: a saved edit shows as it will be written, with "Undo
// edit" as a button; the author is a picker while the commit can be edited (its pictures
// asked of the avatar store), a plain line otherwise; a commit leaving with a branch says so;
// and "Edit message" takes the focus the edit bar held when it went.

import { act, createElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { CommitDetails } from '../api/graph';
import type { Profile } from '../api/profiles';
import { mountedRoot } from '../lib/mounted';
import type { Edit } from '../model/edits/edits';
import { CommitPanel, type CommitPanelProps } from './CommitPanel';
import { EditBar, type CommitEditProps } from './CommitEdit';
import { fakeAvatars } from '../model/app/testing';

const details: CommitDetails = {
  sha: 'c'.repeat(40),
  parents: [],
  authorName: 'Ann Lee',
  authorEmail: 'ann@example.com',
  authorTime: 1_700_000_000,
  committerName: 'Ann Lee',
  committerTime: 1_700_000_000,
  message: 'Fix the parser\n\nIt broke on tabs.',
  files: [],
  filesTruncated: false,
};
const noop = () => undefined;
const profile = (file: string, name: string, userName: string | null, email: string | null): Profile => ({ file, name, userName, email, signing: null, github: null, ai: null, missing: false });
const WORK = profile('/p/work', 'Work', 'Ann Work', 'ann@work.example');
const SAME = profile('/p/home', 'Home', 'Ann Lee', 'ANN@example.com');

function edit(more: Partial<CommitEditProps> = {}): CommitEditProps {
  return {
    state: { kind: 'idle' },
    pending: null,
    startReason: null,
    saveReason: null,
    profiles: [WORK, SAME],
    onStart: vi.fn(),
    onChange: noop,
    onSave: noop,
    onCancel: noop,
    onUndo: noop,
    active: true,
    ...more,
  };
}

function panel(more: Partial<CommitPanelProps> = {}): CommitPanelProps {
  return {
    path: '/r',
    avatars: fakeAvatars(),
    sha: details.sha,
    details,
    error: null,
    refs: [],
    stash: null,
    back: null,
    files: { openPath: null, onOpen: noop, onMenu: noop, view: 'path', onView: noop, folded: new Set(), onFolded: noop, platform: 'linux' },
    now: 1_700_000_000_000,
    onCopy: noop,
    onSelectCommit: noop,
    onOpenLink: noop,
    ...more,
  };
}

const pending = (more: Partial<Edit> = {}): Edit => ({
  summary: 'Fix the tab parser',
  body: 'Tabs are spaces now.',
  profile: null,
  upstream: null,
  original: { message: details.message, authorName: details.authorName, authorEmail: details.authorEmail },
  ...more,
});

const dom = mountedRoot();
const render = (p: CommitPanelProps) => act(async () => dom.root.render(createElement(CommitPanel, p)));
const q = <E extends Element = HTMLElement>(selector: string) => dom.host.querySelector<E>(selector);
const authorButton = () => q<HTMLButtonElement>('.vorn-commit-author .vorn-identity-button');

describe('a saved edit in the details', () => {
  it('shows the message and author the edit will write, with "Undo edit" as a button', async () => {
    const onUndo = vi.fn();
    await render(panel({ edit: edit({ pending: pending({ profile: WORK.file }), onUndo }) }));
    expect(q('.vorn-commit-summary')?.textContent).toBe('Fix the tab parser');
    expect(q('.vorn-commit-body')?.textContent).toBe('Tabs are spaces now.');
    expect(authorButton()?.getAttribute('aria-label')).toBe('Author: Ann Work ann@work.example');
    const undo = [...dom.host.querySelectorAll('button')].find((b) => b.textContent === 'Undo edit')!;
    expect(undo.classList.contains('vorn-button')).toBe(true);
    expect(q('[title="Not applied yet"]')?.textContent).toBe('Edited');
    await act(async () => undo.click());
    expect(onUndo).toHaveBeenCalledTimes(1);
  });

  it('keeps the commit\'s author when the edit sets none', async () => {
    await render(panel({ edit: edit({ pending: pending() }) }));
    expect(authorButton()?.getAttribute('aria-label')).toBe('Author: Ann Lee ann@example.com');
  });
});

describe('the author in the details', () => {
  it('is the author picker while the commit can be edited, its pictures asked of the avatar store', async () => {
    const avatars = fakeAvatars();
    await render(panel({ avatars, edit: edit() }));
    expect(authorButton()?.getAttribute('aria-label')).toBe('Author: Ann Lee ann@example.com');
    expect(avatars.want).toHaveBeenCalledWith('/r', [
      { email: 'ann@example.com', sha: details.sha },
      { email: 'ann@work.example', sha: null },
      { email: 'ANN@example.com', sha: null },
    ]);
    await act(async () => avatars.show('ann@example.com', 'data:image/png;base64,AAAA'));
    expect(authorButton()?.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,AAAA');
    expect(authorButton()?.querySelector<HTMLElement>('img')?.style.width).toBe('32px');
    await act(async () => avatars.show('ann@work.example', 'data:image/png;base64,BBBB'));
    await act(async () => authorButton()!.click());
    const option = [...dom.host.querySelectorAll('[role="option"]')].find((o) => o.querySelector('.vorn-menu-text')?.textContent?.startsWith('Work'))!;
    expect(option.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,BBBB');
  });

  it('starts editing with a picked profile; the commit\'s own author only undoes another one', async () => {
    const first = edit();
    await render(panel({ edit: first }));
    const pick = async (title: string) => {
      await act(async () => authorButton()!.click());
      const option = [...dom.host.querySelectorAll<HTMLElement>('[role="option"]')].find((o) => o.querySelector('.vorn-menu-text')?.textContent?.startsWith(title))!;
      await act(async () => option.click());
    };
    await pick('Work');
    expect(first.onStart).toHaveBeenLastCalledWith('summary', '/p/work');
    await pick('Home');
    expect(first.onStart).toHaveBeenCalledTimes(1);
    const edited = edit({ pending: pending({ profile: WORK.file }) });
    await render(panel({ edit: edited }));
    await pick('Home');
    expect(edited.onStart).toHaveBeenLastCalledWith('summary', null);
  });

  it('is a plain line with the 32 px avatar on no branch', async () => {
    await render(panel({ edit: edit({ startReason: undefined }) }));
    expect(authorButton()).toBeNull();
    expect(q('.vorn-commit-author-text')?.textContent).toBe('Ann Leeann@example.com');
    expect(q<HTMLElement>('.vorn-commit-author .vorn-avatar')?.style.width).toBe('32px');
  });

  it('waits while editing cannot start', async () => {
    const waiting = edit({ startReason: 'Wait for the last change to finish' });
    await render(panel({ edit: waiting }));
    expect(authorButton()?.getAttribute('aria-disabled')).toBe('true');
    await act(async () => authorButton()!.click());
    expect(q('[role="listbox"]')).toBeNull();
  });
});

describe('a commit leaving with a branch', () => {
  it('shows the dashed strip and gives the summary the leaving look', async () => {
    await render(panel({ leavesWith: 'topic' }));
    const strip = q('.vorn-leaving-strip');
    expect(strip?.getAttribute('role')).toBe('status');
    expect(strip?.textContent).toBe('Leaves the graph with topic.');
    expect(strip?.querySelector('.vorn-spinner')).not.toBeNull();
    expect(q('.vorn-commit-summary')?.classList.contains('vorn-leaving')).toBe(true);
    await render(panel({ leavesWith: null }));
    expect(q('.vorn-leaving-strip')).toBeNull();
    expect(q('.vorn-commit-summary')?.classList.contains('vorn-leaving')).toBe(false);
  });
});

describe('the focus after the edit bar', () => {
  const bar = (more: Partial<Parameters<typeof EditBar>[0]> = {}) =>
    createElement(EditBar, { count: 1, branch: 'main', applying: false, error: null, confirm: null, reason: null, onApply: noop, onDiscard: noop, onDismiss: noop, ...more });

  it('keeps Apply focusable while applying and says when it left holding the focus', async () => {
    const onLeaveFocused = vi.fn();
    const onApply = vi.fn();
    await act(async () => dom.root.render(bar({ onLeaveFocused, onApply })));
    const apply = [...dom.host.querySelectorAll('button')].find((b) => b.textContent === 'Apply')!;
    apply.focus();
    await act(async () => dom.root.render(bar({ onLeaveFocused, onApply, applying: true })));
    const applying = [...dom.host.querySelectorAll('button')].find((b) => b.textContent === 'Applying\u2026')!;
    expect(applying.disabled).toBe(false);
    expect(applying.getAttribute('aria-disabled')).toBe('true');
    expect(document.activeElement).toBe(applying);
    await act(async () => applying.click());
    expect(onApply).not.toHaveBeenCalled();
    await act(async () => dom.root.render(null));
    expect(onLeaveFocused).toHaveBeenCalledTimes(1);
  });

  it('says nothing when the focus was elsewhere', async () => {
    const onLeaveFocused = vi.fn();
    await act(async () => dom.root.render(bar({ onLeaveFocused })));
    await act(async () => dom.root.render(null));
    expect(onLeaveFocused).not.toHaveBeenCalled();
  });

  it('gives "Edit message" the owed focus once it shows, and forgets it after', async () => {
    const onEditMessageFocused = vi.fn();
    await render(panel({ details: null, edit: edit(), focusEditMessage: true, onEditMessageFocused }));
    expect(document.activeElement).toBe(document.body);
    await render(panel({ edit: edit(), focusEditMessage: true, onEditMessageFocused }));
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Edit message');
    expect(onEditMessageFocused).toHaveBeenCalled();
  });

  it('does not take the focus from where the user put it', async () => {
    const elsewhere = document.createElement('input');
    document.body.append(elsewhere);
    elsewhere.focus();
    const onEditMessageFocused = vi.fn();
    await render(panel({ edit: edit(), focusEditMessage: true, onEditMessageFocused }));
    expect(document.activeElement).toBe(elsewhere);
    expect(onEditMessageFocused).toHaveBeenCalled();
    elsewhere.remove();
  });
});
