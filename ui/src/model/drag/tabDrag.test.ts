import { describe, expect, it } from 'vitest';
import { columnDrop, columnFace, dropBefore, edgeSpeed, roomShifts, slotAt } from './tabDrag';

describe('tab drag places', () => {
  const keys = ['a', 'b', 'c'];

  it('the third tab dragged to the front goes before the first', () => {
    expect(slotAt([50, 150], 10)).toBe(0);
    expect(dropBefore(keys, 'c', 0)).toBe('a');
    expect(dropBefore(keys, 'a', 2)).toBeNull();
  });

  it('dropping a tab back on its own place is no move', () => {
    expect(dropBefore(keys, 'c', 2)).toBeUndefined();
    expect(dropBefore(keys, 'b', 1)).toBeUndefined();
    expect(dropBefore(keys, 'a', 0)).toBeUndefined();
  });

  it('the tabs between the source and the slot make room by one gap', () => {
    // c (index 2) to slot 0: a and b move right.
    expect(roomShifts(2, 2, 0, 80)).toEqual([80, 80]);
    // a (index 0) to the end: b and c move left.
    expect(roomShifts(2, 0, 2, 80)).toEqual([-80, -80]);
    expect(roomShifts(2, 1, 1, 80)).toEqual([0, 0]);
  });

  it('scrolls near the edges only, faster closer to them', () => {
    expect(edgeSpeed(100, 0, 400)).toBe(0);
    expect(edgeSpeed(0, 0, 400)).toBe(-18);
    expect(edgeSpeed(16, 0, 400)).toBe(-9);
    expect(edgeSpeed(392, 0, 400)).toBeCloseTo(13.5);
  });
});

describe('drops in panel columns', () => {
  const rows = [
    { key: '/a1', group: 'a' },
    { key: '/a2', group: 'a' },
    { key: '/b1', group: 'b' },
    { key: '/b2', group: 'b' },
  ];

  it.each([
    ['the source own row at the slot of another group is home', '/a2', 'b', 1, 'home'],
    ['a row of another group goes before the first row of the target at or after the slot', '/a1', 'b', 1, { before: '/b1' }],
    ['past the last row of the target: at its end', '/a1', 'b', 3, { before: null }],
    ['a slot before the target rows: its first row', null, 'b', 0, { before: '/b1' }],
    ['in front of its own next row: no move', '/b1', 'b', 2, undefined],
    ['within its group to the end', '/b1', 'b', 3, { before: null }],
    ['its own row, own group, own place: no move', '/a1', 'a', 0, undefined],
  ])('%s', (_, source, target, slot, want) => {
    expect(columnDrop(rows, source, target, slot)).toEqual(want);
  });

  it('reads "{name} → {group}" over a column', () => {
    expect(columnFace('api', 'Work')).toBe('api → Work');
  });
});
