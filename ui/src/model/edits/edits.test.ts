import { describe, expect, it, vi } from 'vitest';
import type { RewriteCheck, RewriteResult } from '../../api/squash';
import { CommitEditor, EditStore, RewriteFlow, rewriteRequest, type Edit, type RewriteApi, outsidePick, shownCommit } from './edits';
import { EDIT_TEXTS } from './texts';

const original = { message: 'Fix it\n\nThe body\n', authorName: 'Ann', authorEmail: 'ann@x' };
const edit = (more: Partial<Edit> = {}): Edit => ({ summary: 'Fix it', body: 'The body', profile: null, upstream: null, original, ...more });

describe('pending edits', () => {
  it.each([
    ['typing the message back removes the edit', edit(), false],
    ['a trailing blank line alone is no change', edit({ body: 'The body\n\n' }), false],
    ['a new summary is kept', edit({ summary: 'Fix it well' }), true],
    ['a new author alone is kept', edit({ profile: '/home/u/.gitconfig-work' }), true],
  ])('%s', (_name, e, kept) => {
    const store = new EditStore();
    store.put('/r', 'main', 'h1', 'c1', edit({ summary: 'Other' }));
    store.put('/r', 'main', 'h1', 'c1', e);
    expect(store.entry('/r', 'main')?.edits.has('c1') ?? false).toBe(kept);
    if (!kept) expect(store.get().size).toBe(0);
  });

  it('an equal put changes nothing, and the branch keeps its first head', () => {
    const store = new EditStore();
    store.put('/r', 'main', 'h1', 'c1', edit({ summary: 'New' }));
    const before = store.get();
    store.put('/r', 'main', 'h9', 'c1', edit({ summary: 'New' }));
    expect(store.get()).toBe(before);
    store.put('/r', 'main', 'h9', 'c2', edit({ summary: 'Two' }));
    expect(store.entry('/r', 'main')?.head).toBe('h1');
  });

  it('builds the request: the joined message when it changed, else null, and the profile', () => {
    const store = new EditStore();
    store.put('/r', 'main', 'h1', 'c1', edit({ summary: ' New ', body: '' }));
    store.put('/r', 'main', 'h1', 'c2', edit({ profile: 'p.cfg' }));
    expect(rewriteRequest(store.entry('/r', 'main')!, false)).toEqual({
      branch: 'main',
      head: 'h1',
      edits: [
        { sha: 'c1', message: 'New', profile: null },
        { sha: 'c2', message: null, profile: 'p.cfg' },
      ],
      allowPushed: false,
    });
  });

  it.each([
    [1, '1 edited commit on main'],
    [2, '2 edited commits on main'],
  ])('names %i edits', (n, text) => {
    expect(EDIT_TEXTS.bar(n, 'main')).toBe(text);
  });
});

describe('the rewrite flow', () => {
  function setup(api: Partial<RewriteApi>, more: { busy?: boolean; head?: string | null; selected?: string } = {}) {
    const store = new EditStore();
    store.put('/r', 'main', 'h1', 'c1', edit({ summary: 'New' }));
    store.put('/r', 'main', 'h1', 'c2', edit({ summary: 'Newer' }));
    const calls = { selected: [] as string[], reports: [] as unknown[] };
    const full: RewriteApi = {
      rewriteCommits: vi.fn(async (): Promise<RewriteResult> => ({ head: 'n2', rewritten: [{ from: 'c1', to: 'n1' }, { from: 'c2', to: 'n2' }], pushed: null })),
      rewriteCheck: vi.fn(async (): Promise<RewriteCheck> => ({ branch: 'main', upstream: null })),
      ...api,
    };
    const flow = new RewriteFlow(full, '/r', store, {
      branch: () => 'main',
      busy: () => more.busy ?? false,
      selected: () => more.selected ?? 'c1',
      select: (sha) => void calls.selected.push(sha),
      report: (n) => void calls.reports.push(n),
      head: async () => (more.head === undefined ? 'h2' : more.head),
      refetchHistory: () => undefined,
    });
    return { store, flow, api: full, calls };
  }

  it('applies, clears the edits and follows the selected commit to its new SHA', async () => {
    const { store, flow, api, calls } = setup({});
    await flow.apply();
    expect(api.rewriteCommits).toHaveBeenCalledWith('/r', expect.objectContaining({ branch: 'main', head: 'h1', allowPushed: false }));
    expect(store.entry('/r', 'main')).toBeNull();
    expect(calls.selected).toEqual(['n1']);
    expect(flow.get()).toMatchObject({ applying: false, error: null });
  });

  it('reports rewritten pushed commits', async () => {
    const { flow, calls } = setup({ rewriteCommits: vi.fn(async () => ({ head: 'n', rewritten: [{ from: 'c1', to: 'n1' }, { from: 'c2', to: 'n2' }, { from: 'c3', to: 'n3' }], pushed: { branch: 'main', upstream: 'origin/main', expect: 'old' } })) });
    await flow.apply();
    expect(calls.reports).toEqual([{ kind: 'rewritten', count: 3, branch: 'main', upstream: 'origin/main', expect: 'old' }]);
  });

  it('does nothing while the tab is busy', async () => {
    const { flow, api } = setup({}, { busy: true });
    await flow.apply();
    expect(api.rewriteCommits).not.toHaveBeenCalled();
  });

  it('does nothing while applying', async () => {
    let release!: () => void;
    const { flow, api } = setup({ rewriteCommits: vi.fn(() => new Promise<RewriteResult>((res) => (release = () => res({ head: 'n', rewritten: [], pushed: null })))) });
    const first = flow.apply();
    await flow.apply();
    expect(api.rewriteCommits).toHaveBeenCalledTimes(1);
    release();
    await first;
  });

  it('asks about pushed commits after checking every edited commit at once', async () => {
    const rewriteCheck = vi.fn(async (_p: string, sha: string) => ({ branch: 'main', upstream: sha === 'c2' ? 'origin/main' : null }));
    const { flow, api } = setup({ rewriteCommits: vi.fn(() => Promise.reject({ kind: 'rewritesPushed', message: '' })), rewriteCheck });
    await flow.apply();
    expect(rewriteCheck.mock.calls.map((c) => c[1])).toEqual(['c1', 'c2']);
    expect(flow.get()).toMatchObject({ confirm: 'origin/main', error: null, applying: false });
    expect(EDIT_TEXTS.question('main', 'origin/main')).toBe("Rewrite main? Edited commits are already on origin/main, so you'll need to force push.");
    (api.rewriteCommits as ReturnType<typeof vi.fn>).mockImplementation(async () => ({ head: 'n', rewritten: [], pushed: null }));
    await flow.apply(true);
    expect((api.rewriteCommits as ReturnType<typeof vi.fn>).mock.calls[1]![1]).toMatchObject({ allowPushed: true });
  });

  it('a moved branch keeps the edits against the current head and shows the error', async () => {
    const { flow, store } = setup({ rewriteCommits: vi.fn(() => Promise.reject({ kind: 'branchMoved', message: '' })) });
    await flow.apply();
    expect(store.entry('/r', 'main')?.head).toBe('h2');
    expect(store.entry('/r', 'main')?.edits.size).toBe(2);
    expect(flow.get()).toMatchObject({ error: 'branchMoved', confirm: null });
  });

  it('discards the branch edits, its error and question', async () => {
    const { flow, store } = setup({ rewriteCommits: vi.fn(() => Promise.reject({ kind: 'branchMoved', message: '' })) });
    await flow.apply();
    flow.discard();
    expect(store.entry('/r', 'main')).toBeNull();
    expect(flow.get()).toMatchObject({ error: null, confirm: null });
  });
});

describe('the commit edit form', () => {
  const commit = { sha: 'c1', message: 'Fix it\n\n\nThe body', authorName: 'Ann', authorEmail: 'ann@x' };
  function setup(check: () => Promise<RewriteCheck>) {
    const store = new EditStore();
    const editor = new CommitEditor({ rewriteCheck: vi.fn(check) }, '/r', store, () => 'h1', (f) => f === 'there.cfg');
    return { store, editor };
  }

  it('starts from the commit message, keeps only a profile that exists, and saves into the pending edits', async () => {
    const { store, editor } = setup(async () => ({ branch: 'main', upstream: 'origin/main' }));
    await editor.start(commit, 'body', 'gone.cfg');
    expect(editor.get()).toMatchObject({ kind: 'editing', summary: 'Fix it', body: 'The body', profile: null, upstream: 'origin/main', focus: 'body' });
    editor.change({ summary: 'Fix\nit well' });
    expect(editor.get()).toMatchObject({ summary: 'Fix it well' });
    editor.save(commit);
    expect(editor.get().kind).toBe('idle');
    expect(store.entry('/r', 'main')?.edits.get('c1')).toMatchObject({ summary: 'Fix it well', upstream: 'origin/main', original: { message: commit.message } });
    await editor.start(commit, 'summary', 'there.cfg');
    expect(editor.get()).toMatchObject({ summary: 'Fix it well', profile: 'there.cfg' });
  });

  it('keeps the author when asked to, over a waiting edit\'s profile', async () => {
    const { store, editor } = setup(async () => ({ branch: 'main', upstream: null }));
    store.put('/r', 'main', 'h1', 'c1', { summary: 'Fix it', body: 'The body', profile: 'there.cfg', upstream: null, original: { message: commit.message, authorName: 'Ann', authorEmail: 'ann@x' } });
    await editor.start(commit, 'summary');
    expect(editor.get()).toMatchObject({ profile: 'there.cfg' });
    await editor.start(commit, 'summary', null);
    expect(editor.get()).toMatchObject({ profile: null });
  });

  it('refuses an empty summary and a failed check', async () => {
    const { editor } = setup(async () => ({ branch: 'main', upstream: null }));
    await editor.start(commit, 'summary');
    editor.change({ summary: '  ' });
    expect(editor.saveReason()).toBe('Write a summary');
    const failing = setup(() => Promise.reject({ kind: 'shallowHistory', message: '' }));
    await failing.editor.start(commit, 'summary');
    expect(failing.editor.get()).toEqual({ kind: 'refused', error: 'shallowHistory' });
    expect(CommitEditor.reason(true, false)).toBe('Wait for the last change to finish');
    expect(CommitEditor.reason(false, true)).toBe('Loading the branch\u2026');
  });
});

describe('a commit as its waiting edit writes it', () => {
  const profile = (file: string, userName: string | null, email: string | null) => ({ file, name: file.toUpperCase(), userName, email, signing: null, github: null, ai: null, missing: false });
  const profiles = [profile('work', 'Ann Work', 'ann@work'), profile('home', 'Ann', 'ANN@X'), profile('bare', null, null)];
  const commit = { message: 'Fix it\n\nThe body', authorName: 'Ann', authorEmail: 'ann@x' };
  const edit = (profile: string | null): Edit => ({ summary: 'Fix it well', body: 'More', profile, upstream: null, original: commit });

  it('shows the edited message, and the author of a listed profile', () => {
    expect(shownCommit(commit, null, profiles)).toEqual({ message: commit.message, author: { name: 'Ann', email: 'ann@x' } });
    expect(shownCommit(commit, edit(null), profiles)).toEqual({ message: 'Fix it well\n\nMore', author: { name: 'Ann', email: 'ann@x' } });
    expect(shownCommit(commit, edit('work'), profiles).author).toEqual({ name: 'Ann Work', email: 'ann@work' });
    expect(shownCommit(commit, edit('gone'), profiles).author).toEqual({ name: 'Ann', email: 'ann@x' });
    expect(shownCommit(commit, { ...edit(null), body: '  ' }, profiles).message).toBe('Fix it well');
  });

  it.each<[string, string, string | null, { profile: string | null } | null]>([
    ['another profile starts with it', 'work', null, { profile: 'work' }],
    ['another profile over a waiting one', 'work', 'bare', { profile: 'work' }],
    ['a profile that is the author (e-mail in any case) does nothing', 'home', null, null],
    ['that profile undoes a waiting author', 'home', 'work', { profile: null }],
    ['keep does nothing without a waiting author', 'keep', null, null],
    ['keep undoes a waiting author', 'keep', 'work', { profile: null }],
    ['a profile no longer listed does nothing', 'gone', null, null],
  ])('picking outside the form: %s', (_, key, waiting, start) => {
    expect(outsidePick(key, { name: 'Ann', email: 'ann@x' }, waiting === null ? null : edit(waiting), profiles)).toEqual(start);
  });

  it('keep with a waiting edit that keeps the author does nothing', () => {
    expect(outsidePick('keep', { name: 'Ann', email: 'ann@x' }, edit(null), profiles)).toBeNull();
  });
});
