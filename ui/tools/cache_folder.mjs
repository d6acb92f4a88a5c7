// Where the interface's checks keep what they learnt between runs: the user's cache folder,
// outside the clone, so that a fresh clone of unchanged sources checks them in seconds.
import { mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';

export function cacheFolder() {
  const folder = join(process.env.XDG_CACHE_HOME || join(homedir(), '.cache'), 'vorn-ui');
  mkdirSync(folder, { recursive: true });
  return folder;
}

/** Replaces `path` whole: another run reading it at the same time sees the old or the new. */
export function replaceFile(path, data) {
  const temporary = `${path}.${process.pid}.tmp`;
  writeFileSync(temporary, data);
  renameSync(temporary, path);
}
