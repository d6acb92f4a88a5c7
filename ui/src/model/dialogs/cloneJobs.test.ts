import { describe, expect, it } from 'vitest';
import type { CloneProgress, CloneRequest, RepoLocation } from '../../api/library';
import type { RepoGroup } from '../../api/settings';
import { VornApiError } from '../../lib/error';
import type { Platform } from '../../lib/platform';
import { CloneJobs, settleRetried, cloneName, failureText, jobForUrl, overallPercent, progressText, quitRows, type CloneTarget } from './cloneJobs';

interface Pending {
  req: CloneRequest;
  resolve(v: RepoLocation): void;
  reject(e: unknown): void;
}

function fakeApi() {
  const clones: Pending[] = [];
  const calls: string[] = [];
  let progress: ((p: CloneProgress) => void) | null = null;
  let opens = 0;
  const api = {
    cloneRepo: (req: CloneRequest) =>
      new Promise<RepoLocation>((resolve, reject) => {
        clones.push({ req, resolve, reject });
      }),
    cancelClone: async (id: number) => {
      calls.push(`cancel ${id}`);
      return true;
    },
    forgetFailedClone: async (id: number) => {
      calls.push(`forget ${id}`);
      return true;
    },
    openRepo: async (path: string) => {
      opens++;
      return { path, name: 'x', alias: null, headBranch: 'main', isDetached: false, mainPath: path };
    },
    onCloneProgress: (h: (p: CloneProgress) => void) => {
      progress = h;
      return () => (progress = null);
    },
  };
  return { api, clones, calls, progress: (p: CloneProgress) => progress?.(p), opens: () => opens };
}

function groupsHolder(groups: RepoGroup[]) {
  const state = { groups: groups as readonly RepoGroup[], writes: 0 };
  return {
    state,
    editGroups: async (edit: (g: readonly RepoGroup[]) => readonly RepoGroup[]) => {
      state.groups = edit(state.groups);
      state.writes++;
    },
  };
}

const req = (name: string, parent = '/w', url = `https://github.com/o/${name}.git`): CloneTarget => ({ url, parent, name, profile: null });
const settle = () => new Promise((r) => setTimeout(r, 0));

function make(platform: Platform = 'linux', groups: RepoGroup[] = []) {
  const fake = fakeApi();
  const holder = groupsHolder(groups);
  const jobs = new CloneJobs(fake.api as never, holder, platform, () => 1000);
  jobs.connect();
  return { ...fake, holder, jobs };
}

describe('same clone', () => {
  it.each([
    ['linux', 2],
    ['windows', 1],
  ] as const)('"Repo" then "repo" into "/w" on %s makes %i clone(s)', (platform, count) => {
    const t = make(platform);
    const url = 'https://github.com/o/repo.git';
    const a = t.jobs.start(req('Repo', '/w', url), 'url', null);
    const b = t.jobs.start(req('repo', '/w', url), 'url', null);
    expect(t.clones).toHaveLength(count);
    expect(a === b).toBe(count === 1);
  });

  it('ignores case in the parent on Windows only, and slashes in the URL key', () => {
    const w = make('windows');
    w.jobs.start(req('r', 'C:\\W\\'), 'url', null);
    w.jobs.start(req('r', 'c:/w', 'https://GitHub.com/O/r/'), 'url', null);
    expect(w.clones).toHaveLength(1);
    const l = make('linux');
    l.jobs.start(req('r', '/W'), 'url', null);
    l.jobs.start(req('r', '/w'), 'url', null);
    expect(l.clones).toHaveLength(2);
  });

  it('a second start of a queued clone joins it, and the job stays until both holders let go', async () => {
    const t = make();
    for (const n of ['a', 'b', 'c', 'd']) t.jobs.start(req(n), 'url', null);
    const first = t.jobs.start(req('e'), 'url', null);
    expect(t.jobs.jobs().get(first)!.state.kind).toBe('queued');
    expect(t.jobs.jobs().get(first)!.waited).toBe(true);
    expect(t.jobs.start(req('e'), 'github', null)).toBe(first);
    t.clones[0]!.resolve({ path: '/w/a', name: 'a' });
    await settle();
    expect(t.clones[4]!.req.name).toBe('e');
    t.clones[4]!.resolve({ path: '/w/e', name: 'e' });
    await settle();
    expect(t.jobs.takeDone(first)).toEqual({ path: '/w/e', name: 'e' });
    expect(t.jobs.jobs().has(first)).toBe(true);
    t.jobs.dropWhenDone(first);
    expect(t.jobs.jobs().has(first)).toBe(false);
  });
});

describe('running, failing and retrying', () => {
  it('runs four at a time; the fifth waited and says so when its folder appeared', async () => {
    const t = make();
    const ids = ['a', 'b', 'c', 'd', 'e'].map((n) => t.jobs.start(req(n), 'url', null));
    expect(t.clones).toHaveLength(4);
    expect(t.jobs.runningCount()).toBe(4);
    expect(t.jobs.queuedCount()).toBe(1);
    t.clones[1]!.reject({ kind: 'networkFailed', message: 'x' });
    await settle();
    expect(t.clones).toHaveLength(5);
    t.clones[4]!.reject({ kind: 'destinationExists', message: 'x' });
    await settle();
    const fifth = t.jobs.jobs().get(ids[4]!)!;
    expect(failureText(fifth, '/w', 'linux')).toEqual({ text: '~/e appeared while this clone waited in the queue. Pick another name.', suggestion: 'e-2' });
  });

  it('the failure text of an existing folder, of another kind and of a cancel', async () => {
    const t = make('windows');
    const a = t.jobs.start(req('a', 'C:\\Users\\me\\src\\'), 'url', null);
    const b = t.jobs.start(req('b', 'D:\\x'), 'url', null);
    const c = t.jobs.start(req('c'), 'url', null);
    t.clones[0]!.reject({ kind: 'destinationExists', message: '' });
    t.clones[1]!.reject({ kind: 'repoNotFound', message: '' });
    t.clones[2]!.reject({ kind: 'cancelled', message: '' });
    await settle();
    const jobs = t.jobs.jobs();
    expect(failureText(jobs.get(a)!, 'C:\\Users\\me', 'windows')!.text).toBe('~\\src\\a already exists and has files in it. Pick another name or folder.');
    expect(failureText(jobs.get(b)!, null, 'windows')).toEqual({ text: expect.stringMatching(/\w/), suggestion: null });
    expect(failureText(jobs.get(c)!, null, 'windows')).toBeNull();
  });

  it('shows progress as one percentage, ignoring reports for jobs that are not running', async () => {
    const t = make();
    const id = t.jobs.start(req('a'), 'url', null);
    expect(quitRows(t.jobs.jobs())).toEqual([{ id, name: 'a', progress: null }]);
    t.progress({ id, phase: 'receiving', percent: 50 });
    expect(progressText(t.jobs.jobs().get(id)!)).toBe('Receiving objects · 43%');
    t.progress({ id: 999, phase: 'receiving', percent: 10 });
    t.clones[0]!.resolve({ path: '/w/a', name: 'a' });
    await settle();
    t.progress({ id, phase: 'checkingOut', percent: 10 });
    expect(t.jobs.jobs().get(id)!.state.kind).toBe('done');
    expect(quitRows(t.jobs.jobs())).toEqual([]);
  });

  it.each([
    ['receiving', 50, 42.5],
    ['checkingOut', 100, 100],
    ['resolving', 140, 92],
    ['preparing', -3, 0],
  ] as const)('%s at %i%% is %f overall', (phase, percent, overall) => {
    expect(overallPercent({ phase, percent })).toBe(overall);
  });

  it('retrying while the same clone runs adds the failed ids to that job', async () => {
    const t = make();
    const failed = t.jobs.start(req('a'), 'url', null);
    t.clones[0]!.reject({ kind: 'networkFailed', message: '' });
    await settle();
    const running = t.jobs.start(req('a'), 'url', null);
    expect(running).not.toBe(failed);
    expect(t.jobs.retry(failed)).toBe(running);
    expect(t.jobs.jobs().get(running)!.earlier).toEqual([failed]);
    expect(t.clones).toHaveLength(2);
    // Cancelling it while queued is not possible (it runs), so cancel tells the back end.
    t.jobs.cancel(running, true);
    expect(t.calls).toContain(`cancel ${running}`);
    t.clones[1]!.reject({ kind: 'cancelled', message: '' });
    await settle();
    // Dismissed once it settled: the back end forgets it and the attempt it replaced.
    expect(t.jobs.jobs().size).toBe(0);
    expect(t.calls).toEqual(expect.arrayContaining([`forget ${running}`, `forget ${failed}`]));
  });

  it('retrying alone starts a new job that remembers the failed one; a queued cancel forgets it', async () => {
    const t = make();
    for (const n of ['a', 'b', 'c', 'd']) t.jobs.start(req(n), 'url', null);
    t.clones[0]!.reject({ kind: 'networkFailed', message: '' });
    await settle();
    t.jobs.start(req('e'), 'url', null);
    const first = [...t.jobs.jobs().values()].find((j) => j.req.name === 'a')!.id;
    const again = t.jobs.retry(first)!;
    expect(t.jobs.jobs().get(again)).toMatchObject({ state: { kind: 'queued' }, earlier: [first] });
    expect(t.jobs.retry(again)).toBeNull();
    t.jobs.cancel(again);
    expect(t.jobs.jobs().has(again)).toBe(false);
    expect(t.calls).toContain(`forget ${first}`);
  });

  it('opening a job twice quickly opens the repository once; an unfinished job fails', async () => {
    const t = make();
    const id = t.jobs.start(req('a'), 'url', null);
    await expect(t.jobs.open(id)).rejects.toMatchObject({ kind: 'io', message: 'the clone is not done' });
    t.clones[0]!.resolve({ path: '/w/a', name: 'a' });
    await settle();
    const [x, y] = [t.jobs.open(id), t.jobs.open(id)];
    expect(x).toBe(y);
    await x;
    expect(t.opens()).toBe(1);
    expect(t.jobs.jobs().has(id)).toBe(false);
  });

  it('keeps the error facts of a failure, and jobForUrl prefers the active job', async () => {
    const t = make();
    const a = t.jobs.start(req('a'), 'github', null);
    t.clones[0]!.reject(new VornApiError('authFailed', '', null, { login: 'octo', host: 'github.com' }));
    await settle();
    expect(t.jobs.jobs().get(a)!.state).toMatchObject({ kind: 'failed', error: { kind: 'authFailed', login: 'octo', host: 'github.com' } });
    const b = t.jobs.start(req('a', '/other'), 'url', null);
    expect(jobForUrl(t.jobs.jobs(), 'git@github.com:O/a.git')!.id).toBe(b);
  });
});

describe('groups of finished clones', () => {
  const group = (id: string, repos: string[]): RepoGroup => ({ id, name: id, color: null, parent: null, repos, profile: null });

  it('moves the clone into its group, out of any other', async () => {
    const t = make('linux', [group('g', []), group('h', ['/w/a'])]);
    t.jobs.start(req('a'), 'url', 'g');
    t.clones[0]!.resolve({ path: '/w/a', name: 'a' });
    await settle();
    expect(t.holder.state.groups.map((g) => g.repos)).toEqual([['/w/a'], []]);
  });

  it('a full group or a deleted one takes nothing', async () => {
    const full = Array.from({ length: 200 }, (_, i) => `/r${i}`);
    const t = make('linux', [group('g', full)]);
    t.jobs.start(req('a'), 'url', 'g');
    t.jobs.start(req('b'), 'url', 'gone');
    t.clones[0]!.resolve({ path: '/w/a', name: 'a' });
    t.clones[1]!.resolve({ path: '/w/b', name: 'b' });
    await settle();
    expect(t.holder.state.groups[0]!.repos).toHaveLength(200);
    expect(t.holder.state.groups[0]!.repos).not.toContain('/w/a');
  });
});

describe('clone names', () => {
  it.each([
    ['https://github.com/o/repo.git', 'repo'],
    ['git@github.com:owner/repo', 'repo'],
    ['  https://host/o/repo/.git/  ', 'repo'],
    ['https://host/o/repo?tab=1#x', 'repo'],
    ['C:\\src\\tool\\', 'tool'],
    ['host:name.git', 'name'],
    ['https://host/', 'host'],
    ['', null],
    ['/', null],
  ])('%s gives %s', (url, name) => {
    expect(cloneName(url)).toBe(name);
  });
});

describe('clones retried from the start page', () => {
  it('a finished one lands and leaves the jobs; a failed or running one keeps waiting; a gone one is forgotten', async () => {
    const t = make();
    const a = t.jobs.start(req('a'), 'url', null);
    const b = t.jobs.start(req('b'), 'url', null);
    t.clones[0]!.resolve({ path: '/w/a', name: 'a' });
    await settle();
    const landed: string[] = [];
    const waiting = settleRetried(t.jobs, new Set([a, b, 999]), (p) => landed.push(...p));
    expect(landed).toEqual(['/w/a']);
    expect(t.jobs.jobs().has(a)).toBe(false);
    expect([...waiting]).toEqual([b]);
  });
});
