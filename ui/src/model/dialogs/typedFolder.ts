// Folders where the shell shows no picker (a page in a browser): the user types the path,
// and it is checked as a picked one would be before anything uses it.

import type { Api } from '../../api/client';
import { NO_PICKER } from '../../api/shell/protocol';
import { toApiError } from '../../lib/error';
import type { Platform } from '../../lib/platform';
import { PATH_TEXTS } from './texts';

/** What asking for a folder came to: one was picked, none was, or a path must be typed. */
export type FolderChoice = { kind: 'picked'; path: string } | { kind: 'none' } | { kind: 'typePath' };

export async function chooseFolder(api: Pick<Api, 'pickFolder'>): Promise<FolderChoice> {
  try {
    const path = await api.pickFolder();
    return path ? { kind: 'picked', path } : { kind: 'none' };
  } catch (e) {
    return toApiError(e).message === NO_PICKER ? { kind: 'typePath' } : { kind: 'none' };
  }
}

const isFull = (path: string, platform: Platform) =>
  platform === 'windows' ? /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\') : path.startsWith('/');

/** A typed path made whole: "~" starts at the home folder; null when it is no full path. */
export function typedPath(text: string, home: string | null, platform: Platform): string | null {
  let path = text.trim();
  if (path === '~' || path.startsWith('~/') || (platform === 'windows' && path.startsWith('~\\'))) {
    if (home === null) return null;
    path = home.replace(/[\\/]+$/, '') + path.slice(1);
  }
  if (!isFull(path, platform)) return null;
  const trimmed = path.replace(/[\\/]+$/, '');
  return trimmed === '' || /^[A-Za-z]:$/.test(trimmed) ? path : trimmed;
}

export type TypedFolder = { ok: true; path: string } | { ok: false; text: string };

/** A typed folder, checked: a full path to a folder that exists (one that can't be told is let through). */
export async function checkTypedFolder(api: Pick<Api, 'folderExists'>, text: string, home: string | null, platform: Platform): Promise<TypedFolder> {
  const path = typedPath(text, home, platform);
  if (path === null) return { ok: false, text: PATH_TEXTS.fullPath };
  const exists = await api.folderExists(path).catch(() => null);
  return exists === false ? { ok: false, text: PATH_TEXTS.noSuchFolder } : { ok: true, path };
}
