import { describe, expect, it, vi } from 'vitest';
import { Listeners, Store, heldListeners } from './store';

describe('the store kernel', () => {
  it('counts the listeners all stores hold, once per listener however often it subscribes', () => {
    const before = heldListeners();
    const a = new Store(1);
    const b = new Listeners();
    const l = () => undefined;
    const offs = [a.subscribe(l), a.subscribe(l), b.subscribe(l), b.subscribe(() => undefined)];
    expect(heldListeners() - before).toBe(3);
    for (const off of offs) off();
    offs[0]!();
    expect(heldListeners()).toBe(before);
  });

  it('tells every listener of a change, even after one of them throws, and none when nothing changed', () => {
    const store = new Store({ n: 1 });
    const seen: number[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    store.subscribe(() => {
      throw new Error('broken view');
    });
    store.subscribe(() => seen.push(store.get().n));
    store.update((s) => ({ n: s.n + 1 }));
    store.set(store.get());
    expect(seen).toEqual([2]);
    expect(error).toHaveBeenCalledTimes(1);
  });
});
