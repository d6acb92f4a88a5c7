import { describe, expect, it } from 'vitest';
import type { FileDiff } from '../../api/types';
import { SHA, rangeSide } from './testing';
import { offersByCommit, rangeNote, sectionEmpty, sections, sectionsShown, showsByCommit, sideLabel } from './rangeDiff';

const range = rangeSide;

describe('a diff beyond the working tree', () => {
  it.each([
    ['unstaged', 'unstaged' as const, { text: 'Unstaged', title: null, mono: false }],
    ['staged', 'staged' as const, { text: 'Staged', title: null, mono: false }],
    ['a commit', { kind: 'commit' as const, sha: SHA('d') }, { text: 'ddddddd', title: SHA('d'), mono: true }],
    ['a row of commits', range(), { text: 'aaaaaaa^..ccccccc', title: null, mono: true }],
    ['a row that applies without listed commits', range({ commits: [] }), { text: '0000000..fffffff', title: null, mono: true }],
    ['commits apart', range({ layout: { kind: 'apart', between: 4 } }), { text: '3 commits', title: null, mono: false }],
    ['commits with copies', range({ layout: { kind: 'copies', branch: 'main', others: ['topic'] } }), { text: '3 commits', title: null, mono: false }],
  ])('names the side of %s', (_name, side, label) => {
    expect(sideLabel(side)).toEqual(label);
  });

  it.each([
    // touching, applies, choice → offered, by commit
    [1, true, 'commits', false, false],
    [2, true, 'combined', true, false],
    [2, true, 'commits', true, true],
    [1, false, 'combined', false, true],
    [3, false, 'combined', true, true],
  ] as const)('touching %d, applies %s, %s chosen: offered %s, by commit %s', (touching, applies, choice, offered, byCommit) => {
    const r = range({ touching, applies });
    expect(offersByCommit(r)).toBe(offered);
    expect(showsByCommit(r, choice)).toBe(byCommit);
  });

  it.each([
    ['a row', range(), false, null],
    ['commits apart, combined', range({ layout: { kind: 'apart', between: 4 } }), false, "Only the 3 selected commits' changes. The 4 commits between them are left out."],
    ['commits apart, by commit', range({ layout: { kind: 'apart', between: 4 } }), true, null],
    ['copies, combined', range({ layout: { kind: 'copies', branch: 'main', others: ['topic', 'fix'] } }), false, "Only the selected commits' changes, from main and topic and fix."],
    ['a range that does not apply', range({ applies: false, layout: { kind: 'apart', between: 1 } }), true, 'These changes need the commits between them'],
  ])('notes under %s', (_name, r, byCommit, note) => {
    expect(rangeNote(r, byCommit)).toBe(note);
  });

  it('gives a section to each commit that changes the file, numbered by its place in the range', () => {
    expect(sections(range()).map((s) => [s.number, s.commit.summary])).toEqual([
      [1, 'newest'],
      [3, 'oldest'],
    ]);
  });

  it.each([
    // shown, total, all answered, px to the end → shown next
    [4, 10, true, 600, 8],
    [4, 10, true, 601, 4],
    [4, 10, false, 0, 4],
    [8, 10, true, 0, 10],
    [10, 10, true, 0, 10],
    [4, 2, true, 0, 2],
  ])('with %d of %d shown (answered %s, %d px to go) shows %d', (shown, total, answered, toEnd, next) => {
    expect(sectionsShown(shown, total, answered, toEnd)).toBe(next);
  });

  it('leaves out a commit whose diff of the file is empty, unless it is binary', () => {
    const diff = (binary: boolean, hunks: FileDiff['hunks'] = []): FileDiff => ({ path: 'f', oldPath: null, binary, truncated: false, fingerprint: 'x', hunks });
    expect(sectionEmpty(diff(false))).toBe(true);
    expect(sectionEmpty(diff(true))).toBe(false);
    expect(sectionEmpty(diff(false, [{ oldStart: 1, oldLines: 1, newStart: 1, newLines: 1, header: '', partial: false, lines: [] }]))).toBe(false);
  });
});
