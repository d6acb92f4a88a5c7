import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ScanEvent, ScanSummary } from '../api/library';
import type { RepoGroup } from '../api/settings';
import type { Platform } from '../lib/platform';
import { importStatus, unreadableText } from './ImportSheet';
import { ImportRun, inLibraryCount, newCount, selectedPaths, sheetChanged, subfolderOf } from '../model/dialogs/importRun';

function fake(platform: Platform = 'linux', groups: RepoGroup[] = [], batch?: number) {
  let emit: (e: ScanEvent) => void = () => undefined;
  let finish: (s: ScanSummary) => void = () => undefined;
  const adds: string[][] = [];
  const calls: string[] = [];
  let failAt: number | null = null;
  const api = {
    pickFolder: async () => '/root',
    scanFolder: (_root: string, onEvent: (e: ScanEvent) => void) =>
      new Promise<ScanSummary>((resolve) => {
        emit = onEvent;
        finish = resolve;
      }),
    cancelScan: async () => {
      calls.push('cancelScan');
      return true;
    },
    addToLibrary: async (paths: string[]) => {
      adds.push(paths);
      if (failAt !== null && adds.length === failAt) throw { kind: 'io', message: '' };
      return paths.length;
    },
  };
  const marks = { landed: new Set<string>() };
  const library = { markLanded: (p: readonly string[]) => p.forEach((x) => marks.landed.add(x)), unmarkLanded: (p: readonly string[]) => p.forEach((x) => marks.landed.delete(x)) };
  const holder = { groups: groups as readonly RepoGroup[] };
  const source = {
    groups: () => holder.groups,
    editGroups: async (edit: (g: readonly RepoGroup[]) => readonly RepoGroup[]) => {
      holder.groups = edit(holder.groups);
    },
  };
  let n = 0;
  const run = new ImportRun(api as never, library, source, platform, batch, () => `sub-${++n}`);
  return { run, emit: (e: ScanEvent) => emit(e), finish: (s: ScanSummary) => finish(s), adds, calls, holder, marks, failOn: (k: number) => (failAt = k) };
}

const found = (path: string): ScanEvent => ({ kind: 'found', path });
const group = (id: string, repos: string[] = [], parent: string | null = null): RepoGroup => ({ id, name: id, color: null, parent, repos, profile: null });
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the scan', () => {
  it('lists a repository found twice (written two ways on Windows) once', () => {
    const t = fake('windows');
    t.run.scan('C:\\root', null);
    t.emit(found('C:\\root\\A'));
    t.emit(found('c:/root/a'));
    expect(t.run.state().found).toHaveLength(1);
    expect(t.run.state().repos).toBe(1);
  });

  it('counts new and library paths, and ticking turns the "new" switch off and on', () => {
    const t = fake();
    t.run.libraryChanged(['/root/old']);
    t.run.scan('/root', null);
    ['/root/a', '/root/b', '/root/old'].forEach((p) => t.emit(found(p)));
    const s = () => t.run.state();
    expect([newCount(s()), inLibraryCount(s())]).toEqual([2, 1]);
    t.run.toggle('/root/old');
    expect(s().unticked.size).toBe(0);
    t.run.toggle('/root/a');
    expect(s().allNew).toBe(true);
    expect(sheetChanged(s())).toBe(true);
    t.run.toggle('/root/b');
    expect(s().allNew).toBe(false);
    // Found while the switch is off: unticked.
    t.emit(found('/root/c'));
    expect(selectedPaths(s())).toEqual([]);
    t.run.setAllNew(true);
    expect(selectedPaths(s())).toEqual(['/root/a', '/root/b', '/root/c']);
  });

  it('marks the end as done, or stopped when cancelled', () => {
    const t = fake();
    t.run.scan('/root', null);
    t.finish({ folders: 7, repos: 0, cancelled: true });
    return flush().then(() => expect(t.run.state()).toMatchObject({ phase: 'stopped', folders: 7 }));
  });
});

describe('adding', () => {
  it('in the background while the scan runs: the sheet closes, later finds go in groups of 300 ms', async () => {
    const t = fake();
    t.run.scan('/root', null);
    t.emit(found('/root/a'));
    void t.run.add();
    expect(t.run.state()).toMatchObject({ sheet: false, background: true, phase: 'scanning' });
    await flush();
    expect(t.adds).toEqual([['/root/a']]);
    t.emit(found('/root/b'));
    t.emit(found('/root/c'));
    await vi.advanceTimersByTimeAsync(299);
    expect(t.adds).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.adds).toEqual([['/root/a'], ['/root/b', '/root/c']]);
    t.emit(found('/root/d'));
    t.finish({ folders: 3, repos: 4, cancelled: false });
    await vi.advanceTimersByTimeAsync(300);
    expect(t.adds.at(-1)).toEqual(['/root/d']);
    expect(t.run.state().phase).toBe('idle');
  });

  it('with the "new" switch off: ends the run at once, cancelling the scan still going', async () => {
    const t = fake();
    t.run.scan('/root', null);
    t.emit(found('/root/a'));
    t.emit(found('/root/b'));
    t.run.setAllNew(false);
    t.run.toggle('/root/a');
    expect(t.run.state().allNew).toBe(false);
    await t.run.add();
    expect(t.adds).toEqual([['/root/a']]);
    expect(t.calls).toEqual(['cancelScan']);
    expect(t.run.state()).toMatchObject({ phase: 'idle', sheet: false });
    expect(t.marks.landed).toEqual(new Set(['/root/a']));
  });

  it('with subgroups: root/a/x and root/a/y share a new subgroup "a"; root/z goes to the group itself', async () => {
    const t = fake('linux', [group('g')]);
    t.run.scan('/root', 'g');
    ['/root/a/x', '/root/a/y', '/root/z'].forEach((p) => t.emit(found(p)));
    expect(t.run.subfolderCount()).toBe(1);
    t.run.setSubgroups(true);
    t.finish({ folders: 4, repos: 3, cancelled: false });
    await flush();
    await t.run.add();
    expect(t.holder.groups).toEqual([group('g', ['/root/z']), { ...group('sub-1', ['/root/a/x', '/root/a/y'], 'g'), name: 'a' }]);
  });

  it('writes 25000 paths in three batches; when the second fails, the first batch is still grouped', async () => {
    const t = fake('linux', [group('g')]);
    t.run.scan('/root', 'g');
    for (let i = 0; i < 25_000; i++) t.emit(found(`/root/r${i}`));
    t.finish({ folders: 1, repos: 25_000, cancelled: false });
    await flush();
    t.failOn(2);
    await t.run.add();
    expect(t.adds.map((a) => a.length)).toEqual([10_000, 10_000]);
    // Placed from the first batch, up to the 200 a group holds.
    expect(t.holder.groups[0]!.repos).toEqual(Array.from({ length: 200 }, (_, i) => `/root/r${i}`));
    expect(t.run.state().failed).toBe('io');
    expect(t.marks.landed.size).toBe(10_000);
    const all = fake();
    all.run.scan('/root', null);
    for (let i = 0; i < 25_000; i++) all.emit(found(`/root/r${i}`));
    all.finish({ folders: 1, repos: 25_000, cancelled: false });
    await flush();
    await all.run.add();
    expect(all.adds.map((a) => a.length)).toEqual([10_000, 10_000, 5_000]);
  });

  it('a group that would pass 200 with the selection is full: 199 + 2 is, 198 + 2 is not', () => {
    const repos = (n: number) => Array.from({ length: n }, (_, i) => `/held/${i}`);
    const t = fake('linux', [group('g199', repos(199)), group('g198', repos(198))]);
    t.run.scan('/root', null);
    t.emit(found('/root/a'));
    t.emit(found('/root/b'));
    expect(t.run.fullGroups()).toEqual(new Set(['g199']));
    t.run.setGroup('g199');
    expect(t.run.state().group).toBeNull();
    t.run.setGroup('g198');
    expect(t.run.state().group).toBe('g198');
  });
});

describe('subfolders', () => {
  it.each([
    ['/root/a/x', '/root', 'linux', '/root/a'],
    ['/root/x', '/root', 'linux', null],
    ['C:\\Root\\Sub\\x', 'c:\\root', 'windows', 'C:/Root/Sub'],
    ['/elsewhere/a/x', '/root', 'linux', null],
  ] as const)('%s under %s is in %s', (path, root, platform, sub) => {
    expect(subfolderOf(path, root, platform)).toBe(sub);
  });
});

describe('sheet texts', () => {
  it('counts folders and repos with the locale grouping and singulars', () => {
    expect(importStatus({ phase: 'scanning', folders: 1234, repos: 1 })).toBe('Scanning · 1,234 folders · 1 repo');
    expect(importStatus({ phase: 'stopped', folders: 1, repos: 0 })).toBe('Stopped · 1 folder · 0 repos');
  });

  it('names the first unreadable folder and counts the others', () => {
    expect(unreadableText([], '/h', 'linux')).toBeNull();
    expect(unreadableText([{ path: '/h/a', reason: 'noPermission' }], '/h', 'linux')).toBe('1 folder couldn’t be read and was skipped: ~/a (no permission).');
    expect(unreadableText([{ path: '/x', reason: 'other' }, { path: '/y', reason: 'other' }, { path: '/z', reason: 'other' }], '/h', 'linux')).toBe(
      '3 folders couldn’t be read and were skipped: /x (not readable) and 2 more.',
    );
  });
});
