// Commit graph and commit search: graph pages, commit details, locating a commit, and
// the threaded search with its hit and row channels.

import type { RefKind } from '../lib/refs';
import { command, type Caller } from './command';
import { readBytes, type Sha } from './common';
import type { FileChange } from './workingTree';

// ---- Records ---------------------------------------------------------------------------

export interface GraphOptions {
  wip: boolean;
  stashes: boolean;
}

export interface GraphRef {
  name: string;
  kind: RefKind;
  worktree: string | null;
}

export type LanePair = [number, number];

export interface GraphRow {
  sha: string;
  parents: Sha[];
  summary: string;
  author: number;
  time: number;
  lane: number;
  color: number;
  refs: number[];
  pass: LanePair[];
  up: LanePair[];
  down: LanePair[];
  stash: number | null;
  stashed: number[];
}

export interface GraphPage {
  snapshot: string;
  offset: number;
  total: number;
  complete: boolean;
  wip: boolean;
  stashes: boolean;
  refs: GraphRef[];
  authors: { name: string; email: string }[];
  rows: GraphRow[];
}

export interface CommitDetails {
  sha: Sha;
  parents: Sha[];
  authorName: string;
  authorEmail: string;
  authorTime: number;
  committerName: string;
  committerTime: number;
  message: string;
  files: FileChange[];
  filesTruncated: boolean;
}

export type SearchField = 'message' | 'author' | 'sha' | 'branch';

/** A term looks in one field, or in every field when `field` is null; any of `texts` matches. */
export interface SearchTerm {
  field: SearchField | null;
  texts: string[];
}

export interface SearchHit {
  row: number;
  sha: Sha;
  summary: string;
  authorName: string;
  time: number;
  matched: SearchField[];
  refs: GraphRef[];
}

export interface SearchSummary {
  snapshot: string;
  total: number;
  complete: boolean;
}

export interface SearchHandlers {
  onHits(hits: SearchHit[]): void;
  onRows(rows: number[]): void;
}

// ---- Validators ------------------------------------------------------------------------

/** Consecutive little-endian unsigned 32-bit row numbers; any length but a multiple of 4 is no row message. */
export function readRows(v: unknown): number[] | null {
  const bytes = readBytes(v);
  if (!bytes || bytes.length % 4 !== 0) return null;
  const aligned = bytes.byteOffset % 4 === 0 ? bytes : bytes.slice();
  const view = new DataView(aligned.buffer, aligned.byteOffset, aligned.byteLength);
  const rows: number[] = [];
  for (let i = 0; i < aligned.byteLength; i += 4) rows.push(view.getUint32(i, true));
  return rows;
}

// ---- Commands ----------------------------------------------------------------------------

export const GRAPH_COMMANDS = {
  getGraph: command('get_graph', 'path', 'offset', 'limit', 'options'),
  getCommit: command('get_commit', 'path', 'sha'),
  locateCommit: command('locate_commit', 'path', 'sha', 'within', 'options'),
  searchCommits: command('search_commits', 'path', 'terms', 'options', 'hits', 'rows'),
  cancelSearch: command('cancel_search', 'path'),
};

export function graphApi(c: Caller) {
  const C = GRAPH_COMMANDS;

  /** Answers the summary once both channels have ended; after that, late messages are dropped. */
  async function searchCommits(path: string, terms: SearchTerm[], options: GraphOptions, handlers: SearchHandlers) {
    let hitsEnded = false;
    let rowsEnded = false;
    let yielded = false;
    let bothEnded!: () => void;
    const ends = new Promise<void>((resolve) => {
      bothEnded = resolve;
    });
    const settle = () => {
      if (hitsEnded && rowsEnded) bothEnded();
    };
    const hits = c.shell.channel((m) => {
      if (yielded || hitsEnded || !Array.isArray(m)) return;
      if (m.length === 0) {
        hitsEnded = true;
        settle();
      } else handlers.onHits(m as SearchHit[]);
    }).arg;
    const rows = c.shell.channel((m) => {
      const decoded = readRows(m);
      if (yielded || rowsEnded || decoded === null) return;
      if (decoded.length === 0) {
        rowsEnded = true;
        settle();
      } else handlers.onRows(decoded);
    }).arg;
    const summary: SearchSummary = await c.call(C.searchCommits, path, terms, options, hits, rows);
    await ends;
    yielded = true;
    return summary;
  }

  return {
    getGraph: (path: string, offset: number, limit: number, options: GraphOptions): Promise<GraphPage> =>
      c.call(C.getGraph, path, offset, limit, options),
    getCommit: (path: string, sha: string): Promise<CommitDetails> => c.call(C.getCommit, path, sha),
    locateCommit: (path: string, sha: string, within: number | null | undefined, options: GraphOptions): Promise<number | null> =>
      c.call(C.locateCommit, path, sha, within ?? null, options),
    searchCommits,
    cancelSearch: (path: string): Promise<null> => c.call(C.cancelSearch, path),
  };
}
