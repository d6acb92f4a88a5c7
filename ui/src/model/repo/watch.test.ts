import { describe, expect, it, vi } from 'vitest';
import type { RepoChange } from '../../api/types';
import { RepoWatch } from './watch';
import { flush } from './testing';

function watchApi() {
  let emit: (c: RepoChange) => void = () => undefined;
  return {
    watchRepo: vi.fn(async () => null),
    unwatchRepo: vi.fn(async () => null),
    onRepoChanged: vi.fn((h: (c: RepoChange) => void) => {
      emit = h;
      return () => undefined;
    }),
    emit: (c: RepoChange) => emit(c),
  };
}

const changed = (more: Partial<RepoChange>): RepoChange => ({ path: '/r', refs: false, index: false, worktree: false, ...more });

describe('RepoWatch', () => {
  it('watches a repository of two tabs once, and stops when both are gone', async () => {
    const api = watchApi();
    const w = new RepoWatch(api);
    const h = { onRefs: vi.fn(), onStatus: vi.fn() };
    const one = w.register('/r', h, true);
    const two = w.register('/r', h, false);
    await flush();
    expect(api.watchRepo).toHaveBeenCalledTimes(1);
    one.release();
    await flush();
    expect(api.unwatchRepo).not.toHaveBeenCalled();
    two.release();
    await flush();
    expect(api.unwatchRepo).toHaveBeenCalledTimes(1);
    w.register('/r', h, true);
    await flush();
    expect(api.watchRepo).toHaveBeenCalledTimes(2);
  });

  it('calls the handlers by what changed, and replays once what a hidden tab missed', async () => {
    const api = watchApi();
    const w = new RepoWatch(api);
    const shown = { onRefs: vi.fn(), onStatus: vi.fn() };
    const hidden = { onRefs: vi.fn(), onStatus: vi.fn() };
    w.register('/r', shown, true);
    const later = w.register('/r', hidden, false);
    api.emit(changed({ worktree: true }));
    api.emit(changed({ refs: true }));
    api.emit(changed({ path: '/other', refs: true }));
    expect(shown.onStatus).toHaveBeenCalledTimes(2);
    expect(shown.onRefs).toHaveBeenCalledTimes(1);
    expect(hidden.onStatus).not.toHaveBeenCalled();
    later.setVisible(true);
    expect(hidden.onRefs).toHaveBeenCalledTimes(1);
    expect(hidden.onStatus).toHaveBeenCalledTimes(1);
    later.setVisible(false);
    later.setVisible(true);
    expect(hidden.onStatus).toHaveBeenCalledTimes(1);
  });
});
