import { describe, expect, it } from 'vitest';
import type { CommitDetails, GraphOptions } from '../../api/graph';
import { VornApiError } from '../../lib/error';
import { CommitDetailsStore, locateAfterReload, repairSelection, type Picked, type RepairContext, type Selection } from './detailsStore';

const details = (sha: string): CommitDetails => ({
  sha,
  parents: [],
  authorName: 'Ann',
  authorEmail: 'ann@x',
  authorTime: 0,
  committerName: 'Ann',
  committerTime: 0,
  message: `message of ${sha}`,
  files: [],
  filesTruncated: false,
});

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

function detailsApi(gone: Set<string> = new Set()) {
  const asked: string[] = [];
  return {
    asked,
    getCommit: async (_p: string, sha: string) => {
      asked.push(sha);
      if (gone.has(sha)) throw new VornApiError('unknownCommit', 'gone');
      if (sha === 'broken') throw new VornApiError('repoRead', 'bad');
      return details(sha);
    },
  };
}

describe('the commit details store', () => {
  it('serves a recently shown commit at once and reloads it for a new refs key', async () => {
    const api = detailsApi();
    const store = new CommitDetailsStore(api, '/r');
    const key1 = {};
    store.want('a', key1);
    await flush();
    store.want('b', key1);
    await flush();
    store.want('a', key1);
    expect(store.get().details?.sha).toBe('a');
    await flush();
    expect(api.asked).toEqual(['a', 'b', 'a']);
    store.want('a', key1);
    await flush();
    expect(api.asked).toHaveLength(3);
    store.want('a', {});
    await flush();
    expect(api.asked).toEqual(['a', 'b', 'a', 'a']);
  });

  it('evicts the least recently shown commit with the 65th', async () => {
    const api = detailsApi();
    const store = new CommitDetailsStore(api, '/r');
    const key = {};
    for (let i = 0; i <= 64; i++) {
      store.want(`c${i}`, key);
      await flush();
      // c0 seen again after c1: c1 becomes the least recent.
      if (i === 1) {
        store.want('c0', key);
        await flush();
      }
    }
    store.want('c1', key);
    expect(store.get().sha).toBe('c64');
    store.want('c0', key);
    expect(store.get().sha).toBe('c0');
  });

  it('reports a vanished commit instead of an error, and shows other failures', async () => {
    const store = new CommitDetailsStore(detailsApi(new Set(['x'])), '/r');
    const gone: string[] = [];
    store.setOnGone((sha) => gone.push(sha));
    store.want('x', {});
    await flush();
    expect(gone).toEqual(['x']);
    expect(store.get().error).toBeNull();
    store.want('broken', {});
    await flush();
    expect(store.get()).toEqual({ sha: 'broken', details: null, error: 'repoRead' });
  });
});

const options: GraphOptions = { wip: true, stashes: false };

function locateApi(rows: Record<string, number>, failing: ReadonlySet<string> = new Set()) {
  const asked: { sha: string; within: number | null | undefined }[] = [];
  let open = 0;
  let most = 0;
  return {
    asked,
    most: () => most,
    locateCommit: async (_p: string, sha: string, within: number | null | undefined) => {
      asked.push({ sha, within });
      most = Math.max(most, ++open);
      await flush();
      open--;
      if (failing.has(sha)) throw new Error('locate failed');
      return rows[sha] ?? null;
    },
  };
}

describe('locating after a reload', () => {
  it('locates the selection and the moved picks eight at a time, reporting them together', async () => {
    const rows: Record<string, number> = { sel: 40 };
    const shas = Array.from({ length: 20 }, (_, i) => `p${i}`);
    shas.forEach((s, i) => (rows[s] = 100 + i));
    // p7 left the history; locating p9 fails.
    delete rows.p7;
    const api = locateApi(rows, new Set(['p9']));
    const located: [string, number | null][] = [];
    const reports: Map<string, number | null>[] = [];
    const picked: Picked = {
      shas: ['sel', ...shas],
      rows: new Map(shas.map((s, i) => [s, i])),
      isAt: (sha) => sha === 'p0',
      onLocated: (m) => reports.push(m),
    };
    await locateAfterReload(api, '/r', options, { sha: 'sel', index: 7 }, (s, r) => located.push([s, r]), picked, { abandoned: false });
    await flush();
    expect(located).toEqual([['sel', 40]]);
    expect(api.asked[0]).toEqual({ sha: 'sel', within: 1007 });
    expect(api.asked.filter((a) => a.sha === 'p0')).toEqual([]);
    expect(api.most()).toBeLessThanOrEqual(9);
    expect(reports).toHaveLength(1);
    expect(reports[0]!.size).toBe(18);
    expect(reports[0]!.get('p5')).toBe(105);
    // A vanished pick is reported as gone; a failed locate leaves its pick alone.
    expect(reports[0]!.get('p7')).toBeNull();
    expect(reports[0]!.has('p9')).toBe(false);
  });

  it('stops the batches when a newer reload abandons them', async () => {
    const api = locateApi({});
    const reports: unknown[] = [];
    const token = { abandoned: false };
    const picked: Picked = { shas: Array.from({ length: 20 }, (_, i) => `p${i}`), rows: new Map(), isAt: () => false, onLocated: (m) => reports.push(m) };
    const run = locateAfterReload(api, '/r', options, null, () => undefined, picked, token);
    token.abandoned = true;
    await run;
    expect(api.asked).toHaveLength(8);
    expect(reports).toEqual([]);
  });
});

describe('repairing the selection', () => {
  function ctx(rows: Record<string, number>, head: string | null, sel: Selection | null) {
    let selection = sel;
    const c: RepairContext = {
      api: locateApi(rows),
      path: '/r',
      options,
      selection: () => selection,
      head,
      setSelection: (next) => (selection = next),
      bases: new Map([['old', { base: 'base' }]]),
      repaired: new Set(),
    };
    return { c, get: () => selection };
  }

  it.each([
    ['to the base when it is found', { base: 3 }, 'head', { sha: 'base', index: 3 }],
    ['else to HEAD on its row', { head: 9 }, 'head', { sha: 'head', index: 9 }],
    ['else to HEAD under the working-changes row', {}, 'head', { sha: 'head', index: 1 }],
    ['else to nothing without HEAD', {}, null, null],
  ] as const)('falls back %s', async (_what, rows, head, expected) => {
    const { c, get } = ctx(rows, head, { sha: 'old', index: 5 });
    await repairSelection(c, 'old', null);
    expect(get()).toEqual(expected);
  });

  // An outside amend right behind a change of the tree: the locate asked after the tree's
  // layout answers for the amended history, which the graph has not drawn yet.
  it('leaves a selection the layout still draws when its locate finds nothing, and clears it once the layout lost it', async () => {
    let drawn = ['wip', 'old', 'parent'];
    const { c, get } = ctx({}, 'head', { sha: 'old', index: 0 });
    c.bases = new Map();
    c.shown = (sha, near) => drawn.indexOf(sha) !== -1 && Math.abs(drawn.indexOf(sha) - near) <= 1000;
    await repairSelection(c, 'old', null);
    expect(get()).toEqual({ sha: 'old', index: 0 });
    // The amended layout came and the graph followed the commit into it.
    drawn = ['amended', 'parent'];
    c.setSelection({ sha: 'amended', index: 0 });
    await repairSelection(c, 'old', null);
    expect(get()).toEqual({ sha: 'amended', index: 0 });
    // A commit the drawn layout lost with nothing to follow is let go.
    drawn = ['renamed', 'parent'];
    await repairSelection(c, 'amended', null);
    expect(get()).toBeNull();
  });

  it('repairs once per commit and follows or clears a located selection', async () => {
    const { c, get } = ctx({ base: 3 }, 'head', { sha: 'old', index: 5 });
    c.repaired.add('old');
    await repairSelection(c, 'old', null);
    expect(get()).toEqual({ sha: 'old', index: 5 });
    await repairSelection(c, 'old', 12);
    expect(get()).toEqual({ sha: 'old', index: 12 });
    c.setSelection({ sha: 'other', index: 2 });
    await repairSelection(c, 'other', null);
    expect(get()).toBeNull();
  });
});
