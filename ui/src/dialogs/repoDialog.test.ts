import { describe, expect, it } from 'vitest';
import type { RepoGroup } from '../api/settings';
import type { CloneJob } from '../model/dialogs/cloneJobs';
import { chipParts } from './CloneChip';
import { createFacilities } from '../api/facilities';
import { WINDOW_EVENT } from '../api/shell/protocol';
import { fakeShell } from '../api/shell/fake';
import { clipboardUrl, cloneDestination, cloneRequest, dialogRequest, groupChoice, groupSelectOptions, initFooterMode, openFailureNotice, urlFooterMode, urlRows, watchFolderDrops } from '../model/dialogs/repoDialog';

describe('clipboard offers', () => {
  it.each([
    ['https://github.com/o/r.git', true],
    ['  ssh://git@host:22/o/r  ', true],
    ['git+ssh://me@host/o/r', true],
    ['git@github.com:owner/repo.git', true],
    ['host.example:owner/repo', true],
    ['https://user:secret@github.com/o/r.git', false],
    ['http://token@host/o/r', false],
    ['ssh://user:pw@host/o/r', false],
    ['ext::sh -c x', false],
    ['ext::sh', false],
    ['fd::17', false],
    ['file:///srv/repo', false],
    ['ftp://host/r', false],
    ['C:\\src\\repo', false],
    ['C:', false],
    ['-c core.x=y', false],
    ['--upload-pack=x', false],
    ['https://host/a b', false],
    ['https://host/a\0b', false],
    ['user:pw@host:o/r', false],
    ['host:', false],
    [':o/r', false],
    ['a/b:c', false],
    ['', false],
  ])('%j offered: %s', (text, offered) => {
    expect(clipboardUrl(text)).toBe(offered ? text.trim() : null);
  });
});

describe('clone destination', () => {
  it.each([
    ['the picked folder first', '/picked', '/prefill', '/last', true, '/picked'],
    ['then the prefill', null, '/prefill', '/last', true, '/prefill'],
    ['then the last parent while it exists', null, null, '/last', true, '/last'],
    ['else home', null, null, '/last', false, '/home'],
    ['home without a last parent', null, null, null, false, '/home'],
  ])('%s', (_, picked, prefill, last, exists, dest) => {
    expect(cloneDestination(picked, prefill, last, exists, '/home')).toBe(dest);
  });
});

describe('group choice', () => {
  const g = (id: string, n: number): RepoGroup => ({ id, name: id, color: null, parent: null, repos: Array.from({ length: n }, (_, i) => `/r${i}`), profile: null });
  it('counts only while the group exists and has room', () => {
    const groups = [g('a', 3), g('full', 200)];
    expect(groupChoice(groups, 'a')).toBe('a');
    expect(groupChoice(groups, 'full')).toBeNull();
    expect(groupChoice(groups, 'gone')).toBeNull();
    expect(groupChoice(groups, null)).toBeNull();
  });

  it('offers no group, then the tree indented by one em space a level, full groups disabled', () => {
    const groups = [g('Team', 1), { ...g('Web', 200), parent: 'Team' }, { ...g('Css', 0), parent: 'Web' }, g('Solo', 0)];
    expect(groupSelectOptions(groups)).toEqual([
      { id: null, label: 'No group', disabled: false },
      { id: 'Team', label: 'Team', disabled: false },
      { id: 'Web', label: '\u2003Web', disabled: true },
      { id: 'Css', label: '\u2003\u2003Css', disabled: false },
      { id: 'Solo', label: 'Solo', disabled: false },
    ]);
  });
});

const job = (id: number, state: CloneJob['state'], source: CloneJob['source'] = 'url'): CloneJob => ({
  id,
  req: { url: 'https://h/o/r.git', parent: '/w', name: 'r', profile: null },
  source,
  group: null,
  startedAt: 0,
  state,
  waited: false,
  earlier: [],
});

describe('the dialog on a clone', () => {
  it.each([
    ['no job: the GitHub view, owner All', null, { view: { kind: 'github', owner: '' }, githubQuery: '', githubActive: null, clone: null }],
    ['a GitHub job: its clone name searched and its URL selected', job(1, { kind: 'queued' }, 'github'), { view: { kind: 'github', owner: '' }, githubQuery: 'r', githubActive: 'https://h/o/r.git' }],
    ['a URL job: the URL view refilled', job(2, { kind: 'queued' }), { view: { kind: 'url' }, clone: { url: 'https://h/o/r.git', parent: '/w', name: 'r' } }],
  ] as const)('%s', (_, j, want) => {
    expect(cloneRequest(j)).toMatchObject(want);
  });
  it('searching GitHub keeps the query', () => {
    expect(dialogRequest('github', { githubQuery: 'proj' })).toMatchObject({ view: { kind: 'github', owner: '' }, githubQuery: 'proj' });
  });
});

describe('footer modes and rows', () => {
  it('the URL view shows the finished clone only while the field is empty', () => {
    const done = job(1, { kind: 'done', repo: { path: '/w/r', name: 'r' } });
    expect(urlFooterMode(done, '')).toBe('finished');
    expect(urlFooterMode(done, 'https://x/y')).toBe('destination');
    expect(urlFooterMode(job(1, { kind: 'running', progress: null }), '')).toBe('destination');
    expect(urlFooterMode(null, '')).toBe('destination');
    expect(initFooterMode(false)).toBe('create');
    expect(initFooterMode(true)).toBe('created');
  });

  it('lists URL clones, leaving out the current one while it failed', () => {
    const failed = job(1, { kind: 'failed', error: { kind: 'networkFailed', provider: null, login: null, profile: null } });
    const rows = urlRows([failed, job(2, { kind: 'queued' }), job(3, { kind: 'queued' }, 'github')], 1);
    expect(rows.map((r) => r.id)).toEqual([2]);
    expect(urlRows([failed], null).map((r) => r.id)).toEqual([1]);
  });

  it('a folder that is no repository gets the create notice', () => {
    expect(openFailureNotice('/home/me/plain', 'notARepo')).toBe(
      "plain isn't a git repository yet, so Vorn couldn't open it. Create one here, or choose another folder.",
    );
    expect(openFailureNotice('/x', 'notFound' as never)).not.toContain("isn't a git repository yet");
  });
});

describe('clone chip', () => {
  const fail = (id: number, kind: string): CloneJob => ({ ...job(id, { kind: 'failed', error: { kind: kind as never, provider: null, login: null, profile: null } }), req: { url: `https://h/o/r${id}`, parent: '/w', name: `r${id}`, profile: null } });
  const map = (...jobs: CloneJob[]) => new Map(jobs.map((j) => [j.id, j]));

  it('names one clone and counts several, with SSO failures first and finished ones hidden behind them', () => {
    const done = job(5, { kind: 'done', repo: { path: '/w/r', name: 'r' } });
    expect(chipParts(map(fail(1, 'ssoBlocked'), fail(2, 'networkFailed'), done, job(3, { kind: 'running', progress: null }), job(4, { kind: 'queued' }))).map((p) => [p.text, p.action])).toEqual([
      ['r1 needs SSO.', 'fix'],
      ['r2 couldn’t clone.', 'show'],
      ['Cloning 1 · 1 queued', 'show'],
    ]);
    expect(chipParts(map(fail(1, 'ssoBlocked'), fail(2, 'ssoBlocked'))).map((p) => p.text)).toEqual(['2 clones need SSO.']);
    expect(chipParts(map(done)).map((p) => [p.text, p.action, p.job?.id])).toEqual([['r is cloned.', 'open', 5]]);
    expect(chipParts(map(done, { ...done, id: 6 })).map((p) => [p.text, p.job])).toEqual([['2 clones are ready.', null]]);
    expect(chipParts(map(fail(1, 'cancelled')))).toEqual([]);
  });
});

describe('folders dropped on the init view', () => {
  const setup = () => {
    const { shell, backend } = fakeShell('main');
    const hovers: boolean[] = [];
    const picked: string[] = [];
    let creating = false;
    const stop = watchFolderDrops(createFacilities(shell), { hover: (on) => hovers.push(on), pick: (p) => picked.push(p) }, () => creating);
    return { backend, hovers, picked, stop, setCreating: (v: boolean) => (creating = v) };
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('lights up while folders are dragged over the window and picks the first dropped one', async () => {
    const t = setup();
    await settle();
    t.backend.emit(WINDOW_EVENT.dragEnter, { paths: ['/w/a', '/w/b'] }, 'main');
    t.backend.emit(WINDOW_EVENT.dragOver, { paths: ['/w/a', '/w/b'] }, 'main');
    expect(t.hovers).toEqual([true, true]);
    t.backend.emit(WINDOW_EVENT.dragDrop, { paths: ['/w/a', '/w/b'] }, 'main');
    expect(t.picked).toEqual(['/w/a']);
    expect(t.hovers.at(-1)).toBe(false);
    t.backend.emit(WINDOW_EVENT.dragEnter, { paths: ['/w/c'] }, 'main');
    t.backend.emit(WINDOW_EVENT.dragLeave, null, 'main');
    expect(t.hovers.at(-1)).toBe(false);
  });

  it('ignores a drop while creating and after the view went', async () => {
    const t = setup();
    await settle();
    t.setCreating(true);
    t.backend.emit(WINDOW_EVENT.dragDrop, { paths: ['/w/a'] }, 'main');
    expect(t.picked).toEqual([]);
    t.setCreating(false);
    t.stop();
    t.backend.emit(WINDOW_EVENT.dragDrop, { paths: ['/w/b'] }, 'main');
    expect(t.picked).toEqual([]);
  });
});
