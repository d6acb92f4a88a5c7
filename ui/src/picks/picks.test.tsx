// @vitest-environment happy-dom
import { act, createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';
import { SquashPanel, type SquashPanelProps } from './SquashPanel';
import type { SquashCheck } from '../api/squash';
import { mountedRoot } from '../lib/mounted';
import { locateAfterReload } from '../model/details/detailsStore';
import { filterPicked, MAX_PICKED, NO_PICKS, pickedFrom, pickedLocating, togglePicked, updatePickedRows, type Picked } from '../model/picks/picks';

const shas = (n: number) => Array.from({ length: n }, (_, i) => `c${i}`);
const rowsOf = (list: string[]) => new Map(list.map((s, i) => [s, i]));

describe('picked commits', () => {
  it('starts from the selected commit, and unpicking down to one empties the set', () => {
    const two = togglePicked(NO_PICKS, { sha: 'a', row: 4 }, 'b', 9);
    expect(two.shas).toEqual(['a', 'b']);
    expect(two.rows).toEqual(new Map([['a', 4], ['b', 9]]));
    expect(togglePicked(two, null, 'b', 9)).toBe(NO_PICKS);
    expect(togglePicked(NO_PICKS, null, 'b', 9)).toBe(NO_PICKS);
    expect(togglePicked(two, null, 'c', 1).shas).toEqual(['a', 'b', 'c']);
  });

  it('ignores a 302nd pick but still unpicks when full', () => {
    const full = pickedFrom(shas(MAX_PICKED), rowsOf(shas(MAX_PICKED)));
    expect(full.shas).toHaveLength(301);
    expect(togglePicked(full, null, 'new', 500)).toBe(full);
    expect(togglePicked(full, null, 'c7', 7).shas).toHaveLength(300);
  });

  it.each([
    [['a', 'b', 'a'], ['a', 'b']],
    [['a', 'a'], []],
    [['a'], []],
    [shas(400), shas(301)],
  ])('picks %j as %j', (list, want) => {
    expect(pickedFrom(list).shas).toEqual(want);
  });

  it('filters to the same object when all stay, and empties below two', () => {
    const p = pickedFrom(['a', 'b', 'c'], rowsOf(['a', 'b', 'c']));
    expect(filterPicked(p, () => true)).toBe(p);
    expect(filterPicked(p, (s) => s !== 'b').shas).toEqual(['a', 'c']);
    expect(filterPicked(p, (s) => s === 'a')).toBe(NO_PICKS);
  });

  it('moves rows, drops commits that are gone, and keeps the object when nothing changed', () => {
    const p = pickedFrom(['a', 'b', 'c'], rowsOf(['a', 'b', 'c']));
    expect(updatePickedRows(p, new Map([['a', 0], ['z', 5]]))).toBe(p);
    const moved = updatePickedRows(p, new Map([['a', 10], ['b', null]]));
    expect(moved.shas).toEqual(['a', 'c']);
    expect(moved.rows).toEqual(new Map([['a', 10], ['c', 2]]));
    expect(updatePickedRows(moved, new Map([['c', null]]))).toBe(NO_PICKS);
  });

});

describe('picks after the graph reloads', () => {
  // The history after a rewrite: `graph` is what each row now holds, `located` where the back end finds each commit.
  async function reload(p: Picked, graph: readonly string[], located: Record<string, number>): Promise<{ picks: Picked; asked: string[] }> {
    let picks = p;
    const asked: string[] = [];
    const api = {
      locateCommit: async (_path: string, sha: string) => {
        asked.push(sha);
        return located[sha] ?? null;
      },
    };
    const locating = pickedLocating(p, (row) => graph[row], (change) => (picks = change(picks)));
    await locateAfterReload(api, '/r', { wip: false, stashes: false }, null, () => undefined, locating, { abandoned: false });
    return { picks, asked };
  }

  it.each([
    ['a commit that left the history is dropped, a moved one follows its row', ['x', 'a', 'n', 'c'], { a: 1, c: 3 }, ['a', 'c'], [['a', 1], ['c', 3]], ['a', 'b', 'c']],
    ['dropping down to one pick empties the set', ['a', 'x'], { a: 0 }, [], [], ['b', 'c']],
    ['picks still at their rows are not asked for and stay the same object', ['a', 'b', 'c'], {}, ['a', 'b', 'c'], [['a', 0], ['b', 1], ['c', 2]], []],
  ] as const)('%s', async (_name, graph, located, shas, rows, asked) => {
    const p = pickedFrom(['a', 'b', 'c'], rowsOf(['a', 'b', 'c']));
    const after = await reload(p, graph, located);
    expect(after.asked).toEqual(asked);
    expect(after.picks.shas).toEqual(shas);
    expect([...after.picks.rows]).toEqual(rows);
    if (asked.length === 0) expect(after.picks).toBe(p);
  });

  it('has nothing to locate without picks', () => {
    expect(pickedLocating(NO_PICKS, () => undefined, () => undefined)).toBeNull();
  });
});

describe('the squash panel', () => {
  const dom = mountedRoot();

  const check = (more: Partial<SquashCheck> = {}): SquashCheck => ({ branch: 'main', head: 'h', landing: 'a', members: ['a', 'b'], copies: [], shape: { kind: 'inARow' }, upstream: null, checkedOut: true, candidates: ['main'], ...more });
  const props = (c: SquashCheck | null, more: Partial<SquashPanelProps> = {}): SquashPanelProps => ({
    shas: ['a', 'b'],
    result: { check: c, files: c && { base: 'base', tree: 't', files: [], conflict: null, filesTruncated: false }, byCommit: new Map(), settled: true, partial: false, error: null },
    view: { state: { kind: 'idle' }, confirmPushed: null, squashedFrom: new Map(), asking: null },
    target: null,
    squashReason: null,
    applyReason: null,
    summary: (sha) => `summary ${sha}`,
    others: [],
    files: [],
    openPath: null,
    onOpenFile: () => undefined,
    onClear: () => undefined,
    onRemove: () => undefined,
    onTarget: () => undefined,
    onSquash: () => undefined,
    onMessage: () => undefined,
    onApply: () => undefined,
    onCancel: () => undefined,
    onDiscard: () => undefined,
    onDismissPushed: () => undefined,
    ...more,
  });
  const text = (p: SquashPanelProps) => {
    const div = document.createElement('div');
    div.innerHTML = renderToStaticMarkup(createElement(SquashPanel, p));
    return div;
  };
  const where = (p: SquashPanelProps) => text(p).querySelector('[data-squash-where]')?.textContent ?? null;

  it.each([
    [check(), 'In a row on main'],
    [check({ shape: { kind: 'apart', between: 1 } }), 'Apart on main \u00b7 1 commit between them'],
    [check({ shape: { kind: 'apart', between: 3 }, checkedOut: false }), 'Apart on main \u00b7 3 commits between them \u00b7 not checked out'],
    [check({ copies: ['c'] }), 'On main and another branch'],
    [check({ shape: { kind: 'blocked', reason: { kind: 'noneOnBranch' } } }), 'On main'],
  ])('says where: %#', (c, line) => {
    expect(where(props(c))).toBe(line);
  });

  it('names the branch of a copied pick in its lane colour', () => {
    const div = text(props(check({ copies: ['b'] }), { others: ['topic'], lane: (sha) => (sha === 'b' ? 2 : 1) }));
    const items = [...div.querySelectorAll('.vorn-picked-item')];
    expect(items[0]!.querySelector('[data-lane]')).toBeNull();
    const source = items[1]!.querySelector('[data-lane]') as HTMLElement;
    expect([source.textContent, source.getAttribute('data-lane'), source.style.color]).toEqual(['topic', '2', 'var(--lane-2)']);
    expect(text(props(check({ copies: ['b'] }), { others: ['topic'] })).querySelectorAll('.vorn-picked-item')[1]!.querySelector('.vorn-muted:last-of-type')?.textContent).toBe('topic');
  });

  it('makes the branch a "Squash on" menu button with several candidates, and names the copies\' branches', () => {
    const div = text(props(check({ copies: ['c'], candidates: ['main', 'topic'] }), { others: ['topic'] }));
    expect(div.querySelector('[title="Squash on"]')?.textContent).toBe('main');
    expect(div.querySelector('[data-squash-where]')?.textContent).toBe('On main and topic');
    expect(div.textContent).toContain('Commits from topic are copied onto main; topic keeps them.');
  });

  it.each([
    [props(check({ shape: { kind: 'blocked', reason: { kind: 'tooMany', count: 301 } } })), 'The oldest pick is too far back: a squash rewrites at most 300 commits, from it to the tip.'],
    [props(check({ shape: { kind: 'blocked', reason: { kind: 'inWorktree', branch: 'wt' } } })), 'wt is checked out in another worktree. Open that worktree to squash there.'],
    [props(check({ upstream: 'origin/main' })), 'Some of these are on origin/main. Squashing rewrites them and needs a force push.'],
    [props(check(), { shas: Array.from({ length: 301 }, (_, i) => `s${i}`) }), 'Up to 301 commits can be picked at once'],
    [props(check(), { view: { state: { kind: 'refused', reason: 'oldGit' }, confirmPushed: null, squashedFrom: new Map(), asking: null } }), 'Squash needs git 2.40 or newer'],
    [props(check(), { view: { state: { kind: 'conflict', file: 'f.txt' }, confirmPushed: null, squashedFrom: new Map(), asking: null } }), 'Moving these together conflicts in f.txt.'],
  ])('notes %#', (p, note) => {
    expect([...text(p).querySelectorAll('.vorn-squash-note')].map((n) => n.textContent)).toContain(note);
  });

  const times = (haystack: string, needle: string) => haystack.split(needle).length - 1;
  const preview = (error: string | null = null) => ({
    state: {
      kind: 'preview' as const,
      outcome: { kind: 'preview' as const, head: 'n', old: 'h', squashed: 'sq', landing: 'a', rewritten: [], dropped: [], copied: 0, aiMerged: [], filesChanged: true, defaultMessage: '' },
      summary: 'Sum',
      body: '',
      error,
    },
    confirmPushed: null,
    squashedFrom: new Map(),
    asking: null,
  });

  it.each([
    ['the pushed warning before a squash', props(check({ upstream: 'origin/main' })), 'Some of these are on origin/main. Squashing rewrites them and needs a force push.'],
    ['the pushed warning in the editor', props(check({ upstream: 'origin/main' }), { view: preview() }), 'Some of these are on origin/main. Squashing rewrites them and needs a force push.'],
    ['a block reason beside the squash button', props(check({ shape: { kind: 'blocked', reason: { kind: 'mergeSelected', sha: 'm' } } }), { squashReason: "A merge commit can't be squashed" }), "A merge commit can't be squashed"],
    ['a block reason of a long text', props(check({ shape: { kind: 'blocked', reason: { kind: 'tooMany', count: 5 } } }), { squashReason: 'The oldest pick is too far back: a squash rewrites at most 4 commits, from it to the tip.' }), 'The oldest pick is too far back: a squash rewrites at most 4 commits, from it to the tip.'],
  ])('says %s once', (_name, p, sentence) => {
    expect(times(text(p).textContent ?? '', sentence)).toBe(1);
  });

  it('shows the count, "Squash {n}" and Checking… while the check runs', () => {
    const ready = text(props(check()));
    expect(ready.querySelector('.vorn-picked-title')?.textContent).toBe('2 commits selected');
    expect(ready.querySelector('[data-squash]')?.textContent).toBe('Squash 2');
    expect(text(props(null, { squashReason: 'Checking\u2026' })).querySelector('[data-squash]')?.textContent).toBe('Checking\u2026');
  });

  it('opens the editor on a preview with its texts', () => {
    const outcome = { kind: 'preview' as const, head: 'n', old: 'h', squashed: 'sq', landing: 'a', rewritten: [], dropped: ['d'], copied: 0, aiMerged: [], filesChanged: true, defaultMessage: '' };
    const div = text(props(check(), { view: { state: { kind: 'preview', outcome, summary: 'Sum', body: '', error: null }, confirmPushed: null, squashedFrom: new Map(), asking: null } }));
    const editor = div.querySelector('.vorn-squash-editor')!;
    expect(editor.querySelector('h3')?.textContent).toBe('Squash 2 commits');
    expect(editor.textContent).toContain('Into one commit on main, where \u201csummary a\u201d is. Moves 1 commit down onto it, with no conflicts.');
    expect(editor.textContent).toContain('1 commit above it became empty and is dropped');
    expect(editor.textContent).toContain("The landing commit's summary, then the others69");
    expect(div.querySelector('[data-squash]')).toBeNull();
  });

  it('Escape stops a preview being computed or discards the one shown, and the editor takes the focus after a squash from the keyboard', () => {
    const { host, root } = dom;
    const calls = { cancel: vi.fn(), discard: vi.fn(), squash: vi.fn(), clear: vi.fn() };
    const outcome = { kind: 'preview' as const, head: 'n', old: 'h', squashed: 'sq', landing: 'a', rewritten: [], dropped: [], copied: 0, aiMerged: [], filesChanged: true, defaultMessage: '' };
    const preview = { kind: 'preview' as const, outcome, summary: 'Sum', body: '', error: null };
    const states = { idle: { kind: 'idle' as const }, checking: { kind: 'checking' as const }, preview, applying: { kind: 'applying' as const, preview } };
    const render = (state: keyof typeof states) =>
      act(() =>
        root.render(
          createElement(SquashPanel, props(check(), { view: { state: states[state], confirmPushed: null, squashedFrom: new Map(), asking: null }, onCancel: calls.cancel, onDiscard: calls.discard, onSquash: calls.squash, onClear: calls.clear })),
        ),
      );
    const escape = () => act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    const aside = () => host.querySelector('aside')!;

    // A mouse click: the panel holds the focus while the button is off, the editor leaves it.
    render('idle');
    act(() => void host.querySelector('[data-squash]')!.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 })));
    expect(calls.squash).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(aside());
    render('checking');
    escape();
    expect(calls.cancel).toHaveBeenCalledTimes(1);
    render('preview');
    expect(document.activeElement).toBe(aside());
    escape();
    expect(calls.discard).toHaveBeenCalledTimes(1);
    render('applying');
    escape();
    expect([calls.cancel.mock.calls.length, calls.discard.mock.calls.length]).toEqual([1, 1]);

    // From the keyboard the editor takes the focus on its summary.
    render('idle');
    act(() => (host.querySelector('[data-squash]') as HTMLButtonElement).click());
    render('preview');
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Summary');
    escape();
    expect(calls.discard).toHaveBeenCalledTimes(2);
    expect(calls.clear).not.toHaveBeenCalled();
    render('idle');
    act(() => (host.querySelector('.vorn-picked-clear') as HTMLElement).focus());
    escape();
    expect(calls.clear).toHaveBeenCalledTimes(1);
  });
});
