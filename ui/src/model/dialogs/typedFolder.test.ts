import { describe, expect, it } from 'vitest';
import { createFacilities } from '../../api/facilities';
import { FACILITY, NO_PICKER } from '../../api/shell/protocol';
import { fakeShell } from '../../api/shell/fake';
import type { Platform } from '../../lib/platform';
import { checkTypedFolder, chooseFolder, typedPath } from './typedFolder';
import { PATH_TEXTS } from './texts';

describe('asking for a folder', () => {
  it.each([
    ['a picked folder', { ok: '/srv/code' }, { kind: 'picked', path: '/srv/code' }],
    ['a cancelled picker', { ok: null }, { kind: 'none' }],
    ['a shell with no picker', { reject: NO_PICKER }, { kind: 'typePath' }],
    ['a picker that failed', { reject: 'plugin:dialog|open not allowed on window main' }, { kind: 'none' }],
  ])('%s', async (_, answer, choice) => {
    const { shell, backend } = fakeShell('main');
    backend.on(FACILITY.dialogOpen, () => answer);
    await expect(chooseFolder(createFacilities(shell))).resolves.toEqual(choice);
  });
});

describe('typed folder paths', () => {
  it.each<[string, string | null, Platform, string | null]>([
    ['/srv/code', null, 'linux', '/srv/code'],
    ['  /srv/code/  ', null, 'linux', '/srv/code'],
    ['/', null, 'linux', '/'],
    ['~/code', '/home/u', 'linux', '/home/u/code'],
    ['~', '/home/u/', 'linux', '/home/u'],
    ['~/code', null, 'linux', null],
    ['code', '/home/u', 'linux', null],
    ['./code', '/home/u', 'macos', null],
    ['~user/code', '/home/u', 'linux', null],
    ['', '/home/u', 'linux', null],
    ['C:\\src\\repo\\', null, 'windows', 'C:\\src\\repo'],
    ['C:\\', null, 'windows', 'C:\\'],
    ['\\\\server\\share', null, 'windows', '\\\\server\\share'],
    ['~\\src', 'C:\\Users\\u', 'windows', 'C:\\Users\\u\\src'],
    ['src\\repo', null, 'windows', null],
    ['/srv/code', null, 'windows', null],
  ])('%j (home %j, %s) is %j', (text, home, platform, path) => {
    expect(typedPath(text, home, platform)).toBe(path);
  });

  it('are checked as a folder that exists before they are used', async () => {
    const asked: string[] = [];
    const exists = new Map<string, boolean | Error>([
      ['/srv/code', true],
      ['/srv/file.txt', false],
      ['/srv/unreadable', new Error('io')],
    ]);
    const api = {
      folderExists: (path: string) => {
        asked.push(path);
        const e = exists.get(path) ?? false;
        return e instanceof Error ? Promise.reject(e) : Promise.resolve(e);
      },
    };
    const check = (text: string) => checkTypedFolder(api, text, '/home/u', 'linux');
    await expect(check('/srv/code/')).resolves.toEqual({ ok: true, path: '/srv/code' });
    await expect(check('/srv/file.txt')).resolves.toEqual({ ok: false, text: PATH_TEXTS.noSuchFolder });
    await expect(check('relative/code')).resolves.toEqual({ ok: false, text: PATH_TEXTS.fullPath });
    // A folder whose existence can't be told goes on to the open, which says what failed.
    await expect(check('/srv/unreadable')).resolves.toEqual({ ok: true, path: '/srv/unreadable' });
    expect(asked).toEqual(['/srv/code', '/srv/file.txt', '/srv/unreadable']);
  });
});
