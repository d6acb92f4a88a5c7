// Paths as the interface compares and shows them. Windows paths compare without letter
// case and with "/" for "\"; everywhere else a path is compared exactly.

import type { Platform } from './platform';

export function pathKey(path: string, platform: Platform): string {
  if (platform !== 'windows') return path;
  let key = path.toLowerCase().replace(/\\/g, '/');
  if (key.startsWith('//?/unc/')) key = `//${key.slice('//?/unc/'.length)}`;
  else if (key.startsWith('//?/')) key = key.slice('//?/'.length);
  key = key.replace(/\/+$/, '');
  if (key === '') return '/';
  if (/^[a-z]:$/.test(key)) return `${key}/`;
  return key;
}

/** Removes Windows' verbatim prefixes: "\\?\UNC\" becomes "\\", "\\?\" goes. */
function stripVerbatim(path: string): string {
  if (/^[\\/]{2}\?[\\/]unc[\\/]/i.test(path)) return `\\\\${path.slice(8)}`;
  if (/^[\\/]{2}\?[\\/]/.test(path)) return path.slice(4);
  return path;
}

/** The path with the home folder shown as "~". */
export function displayPath(path: string, home: string | null, platform: Platform): string {
  const p = platform === 'windows' ? stripVerbatim(path) : path;
  if (!home) return p;
  const h = platform === 'windows' ? stripVerbatim(home) : home;
  const starts = platform === 'windows'
    ? p.toLowerCase().replace(/\\/g, '/').startsWith(h.toLowerCase().replace(/\\/g, '/'))
    : p.startsWith(h);
  if (!starts) return p;
  const rest = p.slice(h.length);
  if (rest !== '' && !/^[\\/]/.test(rest)) return p;
  return `~${rest}`;
}

export function isInside(path: string, root: string, platform: Platform): boolean {
  const rootKey = pathKey(root, platform);
  return pathKey(path, platform).startsWith(rootKey.endsWith('/') ? rootKey : `${rootKey}/`);
}

const collator = new Intl.Collator('en', { sensitivity: 'base', numeric: true });

/** Locale order ignoring case and accents, with digit runs compared by value. */
export function naturalCompare(a: string, b: string): number {
  return collator.compare(a, b);
}

/** The label of a repository: its alias when set, else its folder's name. */
export function repoLabel(path: string, alias: string | null | undefined): string {
  if (alias) return alias;
  const parts = path.split(/[\\/]+/).filter((s) => s !== '');
  return parts.length > 0 ? parts[parts.length - 1]! : path;
}
