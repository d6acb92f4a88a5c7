import { afterEach, describe, expect, it, vi } from 'vitest';
import { TerminalDrawer, dragStarted, drawerHeight, keyResize, storeFraction, storedFraction, type AiGate } from './drawer';
import type { TerminalApi } from './sessions';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k), data };
}

function drawer() {
  const opens: string[] = [];
  const api: TerminalApi = {
    terminalOpen: async (_p, req) => (opens.push(req.kind.kind), { id: opens.length, title: 'bash' }),
    terminalWrite: async () => true,
    terminalResize: async () => true,
    terminalAck: async () => null,
    terminalClose: async () => true,
  };
  return { d: new TerminalDrawer(api, '/r', 'Claude', 'claude'), opens };
}

afterEach(() => vi.useRealTimers());

describe('drawer height', () => {
  it.each([
    [null, 0.35],
    ['0.5', 0.5],
    ['0', 0.35],
    ['1', 0.35],
    ['-0.2', 0.35],
    ['abc', 0.35],
    ['0.999', 0.999],
  ])('a stored %s gives the fraction %s', (stored, fraction) => {
    const storage = memoryStorage(stored === null ? {} : { 'vorn.terminal.fraction': stored });
    expect(storedFraction(storage)).toBe(fraction);
  });

  it('is at least 120 units, and stores the fraction', () => {
    expect(drawerHeight(0.35, 1000)).toBe(350);
    expect(drawerHeight(0.1, 600)).toBe(120);
    const storage = memoryStorage();
    storeFraction(storage, 0.42);
    expect(storage.data.get('vorn.terminal.fraction')).toBe('0.42');
  });

  it.each([
    ['ArrowUp', {}, 324],
    ['ArrowDown', {}, 276],
    ['ArrowUp', { shiftKey: true }, null],
    ['ArrowDown', { ctrlKey: true }, null],
    ['Enter', {}, null],
  ])('%s %j on the handle gives %s', (k, mods, height) => {
    expect(keyResize({ key: k, altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, ...mods }, 300)).toBe(height);
  });

  it('starts a drag only after 3 units', () => {
    expect(dragStarted(0, 3)).toBe(false);
    expect(dragStarted(2, 2.5)).toBe(true);
  });
});

describe('drawer operations', () => {
  it('show opens a shell only when there is no session; toggle hides and shows', async () => {
    const { d, opens } = drawer();
    d.toggle();
    expect(d.get().open).toBe(true);
    expect(opens).toEqual(['shell']);
    d.toggle();
    expect(d.get().open).toBe(false);
    d.show();
    expect(opens).toEqual(['shell']);
  });

  const gate = (more: Partial<AiGate>) => {
    const allowed: string[] = [];
    return { gate: { ready: true, off: false, allowed: false, allow: async () => void allowed.push('allowed'), ...more }, allowed };
  };

  it.each<[string, Partial<AiGate>, boolean, boolean]>([
    ['not ready: only opens', { ready: false }, false, false],
    ['allowed: runs', { allowed: true }, true, false],
    ['AI off: runs', { off: true }, true, false],
    ['not allowed: asks', {}, false, true],
  ])('with AI, %s', (_, more, ran, asks) => {
    const { d } = drawer();
    let runs = 0;
    d.withAi(() => runs++, gate(more).gate);
    expect(d.get()).toEqual({ open: true, consentPending: asks });
    expect(runs).toBe(ran ? 1 : 0);
  });

  it('allow runs the kept action after allowing; cancel drops it', async () => {
    const { d } = drawer();
    const g = gate({});
    let runs = 0;
    d.withAi(() => runs++, g.gate);
    await d.allow();
    expect(g.allowed).toEqual(['allowed']);
    expect(runs).toBe(1);
    expect(d.get().consentPending).toBe(false);
    d.withAi(() => runs++, g.gate);
    d.cancel();
    await d.allow();
    expect(runs).toBe(1);
  });

  it('a failed allow shows in the error strip and runs nothing', async () => {
    const { d } = drawer();
    let runs = 0;
    d.withAi(() => runs++, { ready: true, off: false, allowed: false, allow: () => Promise.reject({ kind: 'io' }) });
    await d.allow();
    expect(runs).toBe(0);
    expect(d.store.error()).toMatchObject({ kind: 'io' });
  });
});
