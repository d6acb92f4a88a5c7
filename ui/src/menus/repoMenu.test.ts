import { describe, expect, it } from 'vitest';
import type { WorktreeModel } from '../kit/worktreeMenu';
import { aliasFor, nameProblem, repoMenuEntries } from './repoMenu';

const labels = (entries: ReturnType<typeof repoMenuEntries>) => entries.map((e) => (e.kind === 'separator' ? '-' : e.label));

const worktrees = (n: number): WorktreeModel => ({
  worktrees: Array.from({ length: n }, (_, i) => ({ path: `/r${i}`, name: `r${i}`, branch: 'main', target: null, missing: false })),
  home: '/r0',
  shown: '/r0',
  deleting: new Set(),
  isOpen: () => true,
  openRefusal: null,
  closeRefusal: null,
});

describe('repository menu', () => {
  it('offers "Remove alias" only with an alias, and the close item when asked', () => {
    expect(labels(repoMenuEntries({ alias: null, worktrees: null, closeLabel: 'Close tab', closeRefusal: null }))).toEqual(['Set alias…', '-', 'Close tab']);
    expect(labels(repoMenuEntries({ alias: 'Api', worktrees: null, closeLabel: null, closeRefusal: null }))).toEqual(['Set alias…', 'Remove alias']);
  });

  it('offers "Worktree" only with linked worktrees', () => {
    expect(labels(repoMenuEntries({ alias: null, worktrees: worktrees(1), closeLabel: null, closeRefusal: null }))).toEqual(['Set alias…']);
    const entries = repoMenuEntries({ alias: null, worktrees: worktrees(2), closeLabel: null, closeRefusal: null });
    expect(labels(entries)).toEqual(['Worktree', '-', 'Set alias…']);
    const sub = entries[0]!;
    expect(sub.kind === 'submenu' && sub.entries.find((e) => e.kind === 'item' && e.label === 'r1')).toMatchObject({ action: { kind: 'worktree', action: { kind: 'switch', path: '/r1' } } });
  });

  it('disables closing with the refusal', () => {
    const close = repoMenuEntries({ alias: null, worktrees: null, closeLabel: 'Close tab', closeRefusal: 'Finish the current operation first' }).at(-1);
    expect(close).toMatchObject({ label: 'Close tab', disabled: 'Finish the current operation first' });
  });
});

describe('the alias dialog', () => {
  it('writes no alias for the folder name or nothing', () => {
    expect(aliasFor('/w/api', ' api ')).toBeNull();
    expect(aliasFor('/w/api', '')).toBeNull();
    expect(aliasFor('/w/api', ' Payments ')).toBe('Payments');
  });

  it.each([
    ['x'.repeat(64), null],
    ['x'.repeat(65), 'Keep it to 64 characters'],
    ['a\tb', 'Leave out tabs and other control characters'],
  ])('%j: %s', (text, problem) => {
    expect(nameProblem(text)).toBe(problem);
  });
});
