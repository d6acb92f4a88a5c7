import { describe, expect, it } from 'vitest';
import { estimatedWidth, fittingForm, shownNumber, statsText, type ChangeCounts } from './changeStats';
import { dragSize, keySize } from './splitter';
import { worktreeEntries } from './worktreeMenu';

describe('the change breakdown', () => {
  const counts: ChangeCounts = { added: 120, changed: 0, deleted: 3 };

  it('caps a number only where that is narrower, and folds when even that does not fit', () => {
    expect(statsText(counts)).toBe('120 added, 3 deleted');
    const full = estimatedWidth(counts, 'full');
    expect(fittingForm(counts, full)).toBe('full');
    // "99+" is estimated wider than "120", so the two-digit form keeps the number.
    expect([shownNumber(120, 'two'), shownNumber(1200, 'two'), shownNumber(3, 'two')]).toEqual(['120', '99+', '3']);
    expect(fittingForm(counts, full - 1)).toBe('one');
    expect([shownNumber(120, 'one'), shownNumber(3, 'one')]).toEqual(['9+', '3']);
    expect(fittingForm(counts, estimatedWidth(counts, 'one') - 1)).toBe('fold');
    expect(statsText({ added: 4, changed: 0, deleted: 0 })).toBe('');
  });
});

describe('the pane splitter', () => {
  const start = { width: 300, min: 200, max: 400 };
  it('commits nothing for a press that moved less than 3 px, and clamps the drag', () => {
    expect(dragSize('right', start, 2, false)).toBeNull();
    expect(dragSize('right', start, 3, false)).toBe(303);
    expect(dragSize('left', start, 50.4, true)).toBe(250);
    expect(dragSize('right', start, 500, true)).toBe(400);
    expect(keySize('left', 'ArrowRight', start, 10)).toBe(290);
    expect(keySize('top', 'ArrowRight', start, 10)).toBeNull();
  });
});

describe('the worktree entries', () => {
  it('disable the current worktree and offer closing and deleting a linked one', () => {
    const entries = worktreeEntries({
      worktrees: [
        { path: '/r', name: 'r', branch: 'main', target: null, missing: false },
        { path: '/r-wt', name: 'r-wt', branch: 'fix', target: null, missing: false },
        { path: '/gone', name: 'gone', branch: null, target: 'abcdef123', missing: true },
      ],
      home: '/r',
      shown: '/r-wt',
      deleting: new Set(),
      isOpen: () => true,
      openRefusal: null,
      closeRefusal: null,
    });
    const shown = entries.map((e) => (e.kind === 'item' ? [e.label, e.disabled ?? null] : '—'));
    expect(shown).toEqual([
      ['r', null],
      ['r-wt', 'Current worktree'],
      ['gone', 'The worktree folder is missing'],
      '—',
      ['Close worktree r-wt', null],
      ['Delete worktree r-wt…', null],
      ['Delete worktree r-wt and branch fix…', null],
      ['Copy worktree path', null],
    ]);
  });
});
