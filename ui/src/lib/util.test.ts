import { describe, expect, it, vi } from 'vitest';
import { badgeCount, classNames, codeSpans, textSizeStep } from './misc';
import { displayPath, isInside, naturalCompare, pathKey, repoLabel } from './paths';
import { detectPlatform } from './platform';
import { branchLabelParts, branchNameProblem, refKey, remoteOf, shortRef, splitRemoteBranch, upstreamTarget, workTypePrefix } from './refs';
import { cloneAddress, otherTransport, parseRemote, remoteKey, remoteKeyLower, remoteNameProblem, remoteWebPage, suggestRemoteName } from './remotes';
import { Listeners } from './store';
import { applyTheme, bindTheme, onThemeChange, resolveTheme, type DarkQuery } from './theme';
import { readChoice, readFraction, writeFraction, type StorageLike } from './storage';

describe('code marks', () => {
  it.each<[string, { text: string; code: boolean }[]]>([
    ['Run `gh auth login`, or clone by URL.', [{ text: 'Run ', code: false }, { text: 'gh auth login', code: true }, { text: ', or clone by URL.', code: false }]],
    ['`git fetch` then `git merge`', [{ text: 'git fetch', code: true }, { text: ' then ', code: false }, { text: 'git merge', code: true }]],
    ['No marks here.', [{ text: 'No marks here.', code: false }]],
    ['An unpaired ` mark stays.', [{ text: 'An unpaired ` mark stays.', code: false }]],
  ])('%s', (text, parts) => expect(codeSpans(text)).toEqual(parts));
});

describe('paths', () => {
  it.each([
    ['\\\\?\\C:\\Users\\Me\\Repo\\', 'c:/users/me/repo'],
    ['C:', 'c:/'],
    ['\\\\?\\C:\\', 'c:/'],
    ['\\\\?\\UNC\\Server\\Share\\X', '//server/share/x'],
    ['D:\\Work/Mixed\\', 'd:/work/mixed'],
    ['\\', '/'],
  ])('pathKey on Windows: %s -> %s', (path, key) => {
    expect(pathKey(path, 'windows')).toBe(key);
  });

  it('leaves paths alone off Windows', () => {
    expect(pathKey('/Home/Me/', 'linux')).toBe('/Home/Me/');
    expect(pathKey('C:\\X', 'macos')).toBe('C:\\X');
  });

  it('shows the home folder as "~" only for whole folder names', () => {
    expect(displayPath('C:\\Users\\Me\\repo', 'c:\\users\\me', 'windows')).toBe('~\\repo');
    expect(displayPath('\\\\?\\C:\\Users\\Me\\repo', 'C:\\Users\\Me', 'windows')).toBe('~\\repo');
    expect(displayPath('C:\\Users\\Me2\\repo', 'C:\\Users\\Me', 'windows')).toBe('C:\\Users\\Me2\\repo');
    expect(displayPath('\\\\?\\UNC\\srv\\share\\x', null, 'windows')).toBe('\\\\srv\\share\\x');
    expect(displayPath('/home/me/code/x', '/home/me', 'linux')).toBe('~/code/x');
    expect(displayPath('/home/me', '/home/me', 'linux')).toBe('~');
    expect(displayPath('/home/meg/x', '/home/me', 'linux')).toBe('/home/meg/x');
    expect(displayPath('/Home/me/x', '/home/me', 'linux')).toBe('/Home/me/x');
    expect(displayPath('/x', null, 'linux')).toBe('/x');
  });

  it('tells whether a path is inside a root', () => {
    expect(isInside('/a/b/c', '/a/b', 'linux')).toBe(true);
    expect(isInside('/a/bc', '/a/b', 'linux')).toBe(false);
    expect(isInside('/a/b', '/a/b', 'linux')).toBe(false);
    expect(isInside('C:\\A\\B', 'c:/a', 'windows')).toBe(true);
  });

  it('compares names naturally, ignoring case and accents', () => {
    expect(['repo10', 'Repo2', 'répo1'].sort(naturalCompare)).toEqual(['répo1', 'Repo2', 'repo10']);
    expect(naturalCompare('ABC', 'abc')).toBe(0);
  });

  it('labels a repository by its alias, else its folder', () => {
    expect(repoLabel('/home/me/vorn/', null)).toBe('vorn');
    expect(repoLabel('/home/me/vorn', 'Vorn!')).toBe('Vorn!');
  });
});

describe('remote addresses', () => {
  it('gives one key to the scp-like and the HTTPS address of a repository', () => {
    expect(remoteKey('git@github.com:Owner/Repo.git')).toBe('github.com/Owner/Repo');
    expect(remoteKey(' https://user@github.com:443/Owner/Repo.GIT/ ')).toBe('github.com/Owner/Repo');
    expect(remoteKey('ssh://git@host.example:2222/a/b')).toBe('host.example/a/b');
    expect(remoteKeyLower('https://GitHub.com/Owner/Repo')).toBe('github.com/owner/Repo');
  });

  it('parses https, http, ssh and scp-like addresses', () => {
    expect(parseRemote('http://user@GitHub.com:80/o/r.git/')).toEqual({ scheme: 'https', host: 'github.com', path: 'o/r' });
    expect(parseRemote('ssh://git@gitlab.com:22/g/s/r')).toEqual({ scheme: 'ssh', host: 'gitlab.com', path: 'g/s/r' });
    expect(parseRemote('git@bitbucket.org:t/r.git')).toEqual({ scheme: 'ssh', host: 'bitbucket.org', path: 't/r' });
    expect(parseRemote('host://x/y')).toBeNull();
    expect(parseRemote('git@host://x')).toBeNull();
    expect(parseRemote('/srv/r.git')).toBeNull();
  });

  it('knows the web pages and other transports of hosted services', () => {
    expect(remoteWebPage('git@github.com:o/r.git')).toBe('https://github.com/o/r');
    expect(otherTransport('https://github.com/o/r')).toEqual({ to: 'ssh', url: 'git@github.com:o/r.git' });
    expect(otherTransport('git@gitlab.com:g/r.git')).toEqual({ to: 'https', url: 'https://gitlab.com/g/r.git' });
    expect(remoteWebPage('git@ssh.dev.azure.com:v3/org/proj/repo')).toBe('https://dev.azure.com/org/proj/_git/repo');
    expect(otherTransport('https://dev.azure.com/org/proj/_git/repo')).toEqual({ to: 'ssh', url: 'git@ssh.dev.azure.com:v3/org/proj/repo' });
    expect(otherTransport('git@ssh.dev.azure.com:v3/org/proj/repo')).toEqual({ to: 'https', url: 'https://dev.azure.com/org/proj/_git/repo' });
    expect(remoteWebPage('https://dev.azure.com/org/proj/repo')).toBeNull();
    expect(remoteWebPage('https://example.org/o/r')).toBeNull();
    expect(otherTransport('git@example.org:o/r')).toBeNull();
  });

  it.each([
    ['  https://github.com/o/r.git  ', 'https://github.com/o/r.git'],
    ['git@github.com:o/r.git', 'git@github.com:o/r.git'],
    ['C:\\repos\\r', 'C:\\repos\\r'],
    ['/srv/git/r.git', '/srv/git/r.git'],
    ['file:///srv/r', 'file:///srv/r'],
    ['GIT+SSH://h/r', 'GIT+SSH://h/r'],
    ['', null],
    ['-u', null],
    ['https://x/y\nz', null],
    ['ext::sh -c touch% /tmp/x', null],
    ['fd::17', null],
    ['ftp://h/r', null],
    ['ssh://-oProxyCommand=x/r', null],
    ['ssh://git@-host/r', null],
    ['-host:r', null],
    ['git@-host:r', null],
    ['C:name', null],
    ['a/b:c', null],
    ['plainword', null],
  ])('cloneAddress(%j) is %j', (input, out) => {
    expect(cloneAddress(input)).toBe(out);
  });

  it('checks remote names and suggests one', () => {
    expect(remoteNameProblem('', ['origin'])).toBeNull();
    expect(remoteNameProblem('origin', ['origin'])).toBe('A remote with that name already exists.');
    for (const bad of ['-x', 'a..b', 'x.lock', 'x/', 'a b', 'ctl\u0085']) {
      expect(remoteNameProblem(bad, [])).toMatch(/^Remote names can't contain/);
    }
    expect(remoteNameProblem('upstream', ['origin'])).toBeNull();
    expect(suggestRemoteName([])).toBe('origin');
    expect(suggestRemoteName(['origin'])).toBe('upstream');
    expect(suggestRemoteName(['origin', 'upstream'])).toBe('');
  });
});

describe('refs and branches', () => {
  it.each([
    ['', 'empty'],
    ['a b', 'badChar'],
    ['a~1', 'badChar'],
    ['a\\b', 'badChar'],
    ['x\u007f', 'badChar'],
    ['@', 'badShape'],
    ['HEAD', 'badShape'],
    ['-x', 'badShape'],
    ['x.', 'badShape'],
    ['a..b', 'badShape'],
    ['a@{b', 'badShape'],
    ['a//b', 'badShape'],
    ['feature/.hidden', 'badShape'],
    ['x.lock', 'badShape'],
    ['release-2.1', null],
    ['feature/login', null],
  ])('branchNameProblem(%j) is %j', (name, problem) => {
    expect(branchNameProblem(name)).toBe(problem);
  });

  it('finds work-type prefixes in any case', () => {
    expect(workTypePrefix('release-2.1')).toBe('release-');
    expect(workTypePrefix('FIX-crash')).toBe('FIX-');
    expect(workTypePrefix('fix-')).toBeNull();
    expect(workTypePrefix('fixes-x')).toBeNull();
  });

  it('splits remote branch names by the longest remote', () => {
    expect(remoteOf('team/main/x', ['team', 'team/main'])).toBe('team/main');
    expect(splitRemoteBranch('origin/a/b', ['origin'])).toEqual({ remote: 'origin', name: 'a/b' });
    expect(splitRemoteBranch('main', ['origin'])).toBeNull();
  });

  it('keys displayed refs and shortens full names', () => {
    expect(refKey({ name: 'main', kind: 'currentBranch' })).toBe('refs/heads/main');
    expect(refKey({ name: 'origin/main', kind: 'remote' })).toBe('refs/remotes/origin/main');
    expect(refKey({ name: 'v1', kind: 'tag' })).toBe('refs/tags/v1');
    expect(refKey({ name: 'HEAD', kind: 'head' })).toBe('HEAD');
    expect(refKey({ name: 'stash@{0}', kind: 'stash' })).toBe('stash@{0}');
    expect(refKey({ name: 'x', kind: 'worktreeHead', worktree: '/w' })).toBe('worktree:/w');
    expect(refKey({ name: 'x', kind: 'worktreeHead', worktree: null })).toBe('worktree:');
    expect(shortRef('refs/remotes/origin/main')).toBe('origin/main');
    expect(shortRef('0123456789abcdef')).toBe('0123456');
  });

  it('draws branch labels from remote, prefix and rest', () => {
    expect(branchLabelParts({ name: 'origin/feature/login', kind: 'remote' }, ['origin'])).toEqual({
      remote: 'origin',
      remoteShown: false,
      prefix: 'feature/',
      rest: 'login',
    });
    expect(branchLabelParts({ name: 'origin/fix-1', kind: 'remote' }, ['origin', 'fork'])).toEqual({
      remote: 'origin',
      remoteShown: true,
      prefix: 'fix-',
      rest: '1',
    });
    expect(branchLabelParts({ name: 'release-2.1', kind: 'local' }, [])).toEqual({ remote: '', remoteShown: false, prefix: 'release-', rest: '2.1' });
    expect(branchLabelParts({ name: 'v1/x', kind: 'tag' }, [])).toEqual({ remote: '', remoteShown: false, prefix: '', rest: 'v1/x' });
  });

  it('finds the upstream\'s commit', () => {
    const refs = { remote: [{ remote: 'origin', name: 'main', target: 'abc' }] };
    expect(upstreamTarget(refs, 'origin/main')).toBe('abc');
    expect(upstreamTarget(refs, 'origin/dev')).toBeNull();
    expect(upstreamTarget(null, 'origin/main')).toBeNull();
  });
});

describe('small helpers', () => {
  it('detects the platform, Windows first', () => {
    expect(detectPlatform('Mozilla/5.0 (Windows NT 10.0; Macintosh)')).toBe('windows');
    expect(detectPlatform('Mozilla/5.0 (Macintosh; Intel Mac OS X)')).toBe('macos');
    expect(detectPlatform('Mozilla/5.0 (X11; Linux x86_64)')).toBe('linux');
  });

  it('steps text sizes by 5 within 70..150', () => {
    expect(textSizeStep(93, 1)).toBe(100);
    expect(textSizeStep(150, 1)).toBe(150);
    expect(textSizeStep(72, -1)).toBe(70);
    expect(textSizeStep(70, -3)).toBe(70);
  });

  it('joins class names and caps badges', () => {
    expect(classNames('a', '', false, null, undefined, 'b')).toBe('a b');
    expect(badgeCount(99)).toBe('99');
    expect(badgeCount(100)).toBe('99+');
  });
});

describe('theme', () => {
  function element() {
    const classes = new Set<string>();
    return {
      classList: {
        contains: (c: string) => classes.has(c),
        toggle: (c: string, on: boolean) => (on ? classes.add(c) : classes.delete(c)),
      },
      style: { colorScheme: '' },
    } as unknown as HTMLElement;
  }

  it('resolves "system" by the system and tells listeners only when dark flips', () => {
    expect(resolveTheme('system', true)).toBe('dark');
    expect(resolveTheme('light', true)).toBe('light');
    const el = element();
    const listener = vi.fn();
    const off = onThemeChange(listener);
    applyTheme(el, 'dark');
    applyTheme(el, 'dark');
    expect(el.style.colorScheme).toBe('dark');
    applyTheme(el, 'light');
    off();
    applyTheme(el, 'dark');
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it('binds the theme to the preferences and the system', () => {
    const el = element();
    let theme: 'system' | 'light' | 'dark' = 'system';
    const prefListeners = new Listeners();
    const queryListeners = new Listeners();
    const queryOff = new Map<() => void, () => void>();
    const query: DarkQuery & { matches: boolean } = {
      matches: false,
      addEventListener: (_t, l) => void queryOff.set(l, queryListeners.subscribe(l)),
      removeEventListener: (_t, l) => queryOff.get(l)?.(),
    };
    const unbind = bindTheme({ get: () => ({ theme }), subscribe: prefListeners.subscribe }, query, el);
    expect(el.classList.contains('dark')).toBe(false);
    query.matches = true;
    queryListeners.notify();
    expect(el.classList.contains('dark')).toBe(true);
    theme = 'light';
    prefListeners.notify();
    expect(el.classList.contains('dark')).toBe(false);
    unbind();
    expect(queryListeners.size + prefListeners.size).toBe(0);
  });
});

describe('local storage', () => {
  const throwing: StorageLike = {
    getItem: () => {
      throw new Error('denied');
    },
    setItem: () => {
      throw new Error('full');
    },
    removeItem: () => undefined,
  };

  it('falls back to defaults and never throws', () => {
    expect(readChoice(throwing, 'vorn.changes.view', ['tree', 'path'], 'path')).toBe('path');
    expect(readFraction(throwing, 'vorn.diffPane.fraction', 0.45)).toBe(0.45);
    expect(() => writeFraction(throwing, 'vorn.diffPane.fraction', 0.5)).not.toThrow();
  });

  it('keeps fractions strictly between 0 and 1 and stores no maximised pane', () => {
    const map = new Map<string, string>();
    const mem: StorageLike = { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => void map.set(k, v), removeItem: (k) => void map.delete(k) };
    writeFraction(mem, 'f', 1);
    expect(map.has('f')).toBe(false);
    writeFraction(mem, 'f', 0.3);
    expect(readFraction(mem, 'f', 0.35)).toBe(0.3);
    map.set('f', '0');
    expect(readFraction(mem, 'f', 0.35)).toBe(0.35);
    map.set('v', 'grid');
    expect(readChoice(mem, 'v', ['tree', 'path'], 'path')).toBe('path');
  });
});
