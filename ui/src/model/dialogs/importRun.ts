// Adding repositories from a folder: the scan, the found list with its ticks, and the
// writes, which may go on in the background while the scan still runs.

import { useSyncExternalStore } from 'react';
import type { Api } from '../../api/client';
import type { ScanEvent, ScanSummary } from '../../api/library';
import type { RepoGroup } from '../../api/settings';
import { toApiError, type VornErrorKind } from '../../lib/error';
import { GROUP_REPO_LIMIT, addSubgroup, findGroup, placeRepo } from '../groups/groups';
import { folderName } from '../../lib/names';
import { pathKey } from '../../lib/paths';
import type { Platform } from '../../lib/platform';
import type { GroupEditor } from './cloneJobs';
import { Listeners } from '../../lib/store';

export const IMPORT_BATCH = 10_000;
export const IMPORT_QUEUE_MS = 300;
export const MAX_GROUPS = 256;

export interface ImportState {
  root: string | null;
  phase: 'idle' | 'scanning' | 'done' | 'stopped';
  folders: number;
  repos: number;
  found: { path: string; inLibrary: boolean }[];
  unreadable: { path: string; reason: 'noPermission' | 'other' }[];
  unticked: ReadonlySet<string>;
  allNew: boolean;
  group: string | null;
  openedGroup: string | null;
  subgroups: boolean;
  subfolders: number;
  sheet: boolean;
  background: boolean;
  failed: VornErrorKind | null;
}

const IDLE: ImportState = {
  root: null,
  phase: 'idle',
  folders: 0,
  repos: 0,
  found: [],
  unreadable: [],
  unticked: new Set(),
  allNew: true,
  group: null,
  openedGroup: null,
  subgroups: false,
  subfolders: 0,
  sheet: false,
  background: false,
  failed: null,
};

type ImportApi = Pick<Api, 'pickFolder' | 'scanFolder' | 'cancelScan' | 'addToLibrary'>;

/** What the import needs of the library view store. */
export interface LibraryMarks {
  markLanded(paths: readonly string[]): void;
  unmarkLanded(paths: readonly string[]): void;
}

/** What the import needs of the repository settings store. */
export interface GroupsSource extends GroupEditor {
  groups(): readonly RepoGroup[];
}

interface Target {
  group: string;
  root: string | null;
}

/** The folder directly under the root holding a repository at least two levels down, with "/" separators. */
export function subfolderOf(path: string, root: string, platform: Platform): string | null {
  const norm = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '');
  const p = norm(path);
  const r = norm(root);
  if (!pathKey(p, platform).startsWith(`${pathKey(r, platform)}/`)) return null;
  const rest = p.slice(r.length + 1).split('/');
  return rest.length >= 2 ? `${p.slice(0, r.length)}/${rest[0]}` : null;
}

export const selectedPaths = (s: ImportState) => s.found.filter((f) => !f.inLibrary && !s.unticked.has(f.path)).map((f) => f.path);
export const newCount = (s: ImportState) => s.found.filter((f) => !f.inLibrary).length;
export const inLibraryCount = (s: ImportState) => s.found.filter((f) => f.inLibrary).length;
export const sheetChanged = (s: ImportState) => s.unticked.size > 0 || !s.allNew || s.group !== s.openedGroup || s.subgroups;

export class ImportRun {
  private current: ImportState = IDLE;
  private readonly listeners = new Listeners();
  private run = 0;
  private scanning = false;
  private foundKeys = new Set<string>();
  private subfolderKeys = new Set<string>();
  private libraryKeys = new Set<string>();
  private readonly memo = new Map<string, string>();
  private queue: string[] = [];
  private queueTarget: Target | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private chain: Promise<void> = Promise.resolve();

  constructor(
    private readonly api: ImportApi,
    private readonly library: LibraryMarks,
    private readonly groups: GroupsSource,
    private readonly platform: Platform,
    private readonly batch = IMPORT_BATCH,
    private readonly uuid: () => string = () => crypto.randomUUID(),
  ) {}

  /** Scan events change a working copy; it is published once per microtask. */
  private drafting: ImportState | null = null;
  private notifying = false;

  state = (): ImportState => {
    if (this.drafting) {
      this.current = this.drafting;
      this.drafting = null;
    }
    return this.current;
  };
  get = this.state;

  subscribe = (listener: () => void): (() => void) => {
    return this.listeners.subscribe(listener);
  };

  /** Keeps the library's paths in step; found paths learn whether the library holds them. */
  libraryChanged(paths: readonly string[]): void {
    this.libraryKeys = new Set(paths.map((p) => pathKey(p, this.platform)));
    if (this.state().found.length === 0) return;
    this.set({ found: this.state().found.map((f) => ({ path: f.path, inLibrary: this.libraryKeys.has(pathKey(f.path, this.platform)) })) });
  }

  begin(): Promise<void> {
    return this.pickAndScan(null);
  }

  choose(): Promise<void> {
    return this.pickAndScan(null);
  }

  open(group: string | null): Promise<void> {
    return this.pickAndScan(group);
  }

  /** Scans a folder already chosen. */
  scan(root: string, group: string | null): void {
    if (this.queue.length > 0) this.flush();
    this.end(false);
    const run = ++this.run;
    this.foundKeys = new Set();
    this.subfolderKeys = new Set();
    this.memo.clear();
    this.set({ ...IDLE, root, phase: 'scanning', sheet: true, group, openedGroup: group, unticked: new Set() });
    this.scanning = true;
    this.api.scanFolder(root, (e) => run === this.run && this.onEvent(e)).then(
      (summary) => run === this.run && this.scanEnded(summary),
      () => run === this.run && this.scanEnded(null),
    );
  }

  toggle(path: string): void {
    const f = this.state().found.find((x) => x.path === path);
    if (!f || f.inLibrary) return;
    const unticked = new Set(this.state().unticked);
    if (unticked.has(path)) unticked.delete(path);
    else unticked.add(path);
    const fresh = this.state().found.filter((x) => !x.inLibrary);
    const ticked = fresh.filter((x) => !unticked.has(x.path)).length;
    const allNew = ticked === 0 ? false : ticked === fresh.length ? true : this.state().allNew;
    this.set({ unticked, allNew });
    if (!allNew) this.dropQueue();
  }

  setAllNew(on: boolean): void {
    const unticked = on ? new Set<string>() : new Set(this.state().found.filter((f) => !f.inLibrary).map((f) => f.path));
    this.set({ allNew: on, unticked });
    if (!on) this.dropQueue();
  }

  setGroup(group: string | null): void {
    if (group !== null && this.fullGroups().has(group)) return;
    this.set({ group });
  }

  setSubgroups(on: boolean): void {
    this.set({ subgroups: on });
  }

  subfolderCount(): number {
    return this.state().subfolders;
  }

  /** Groups that would hold more than 200 repositories with the selected paths added. */
  fullGroups(): Set<string> {
    const selected = selectedPaths(this.state()).map((p) => pathKey(p, this.platform));
    const out = new Set<string>();
    for (const g of this.groups.groups()) {
      const held = new Set(g.repos.map((r) => pathKey(r, this.platform)));
      const adding = selected.filter((k) => !held.has(k)).length;
      if (held.size + adding > GROUP_REPO_LIMIT) out.add(g.id);
    }
    return out;
  }

  add(): Promise<void> {
    const s = this.state();
    const paths = selectedPaths(s);
    const target: Target | null = s.group === null ? null : { group: s.group, root: s.subgroups ? s.root : null };
    if (s.phase === 'scanning' && s.allNew) {
      this.queueTarget = target;
      this.set({ sheet: false, background: true });
    } else {
      this.end(true);
    }
    return this.write(paths, target, this.run);
  }

  stop(): void {
    this.flush();
    this.end(true);
  }

  cancel(): void {
    this.dropQueue();
    this.end(true);
  }

  dismissFailure(): void {
    this.set({ failed: null });
  }

  // ---- Inside --------------------------------------------------------------------------

  private async pickAndScan(group: string | null): Promise<void> {
    const folder = await this.api.pickFolder().catch(() => null);
    if (folder) this.scan(folder, group);
  }

  private draft(): ImportState {
    if (!this.drafting) {
      const s = this.state();
      this.drafting = { ...s, found: [...s.found], unticked: new Set(s.unticked), unreadable: [...s.unreadable] };
      this.notifySoon();
    }
    return this.drafting;
  }

  private onEvent(e: ScanEvent): void {
    const d = this.draft();
    if (e.kind === 'found') {
      const key = pathKey(e.path, this.platform);
      if (this.foundKeys.has(key)) return;
      this.foundKeys.add(key);
      const inLibrary = this.libraryKeys.has(key);
      const sub = d.root ? subfolderOf(e.path, d.root, this.platform) : null;
      if (sub) this.subfolderKeys.add(pathKey(sub, this.platform));
      if (!inLibrary && !d.allNew) (d.unticked as Set<string>).add(e.path);
      d.found.push({ path: e.path, inLibrary });
      d.repos = Math.max(d.repos, d.found.length);
      d.subfolders = this.subfolderKeys.size;
      if (!inLibrary && d.allNew && d.background) this.enqueue(e.path);
    } else if (e.kind === 'unreadable') {
      d.unreadable.push({ path: e.path, reason: e.reason });
    } else {
      d.folders = e.folders;
      d.repos = Math.max(e.repos, d.found.length);
    }
  }

  private scanEnded(summary: ScanSummary | null): void {
    this.scanning = false;
    const s = this.state();
    this.set({
      folders: summary?.folders ?? s.folders,
      repos: Math.max(summary?.repos ?? s.repos, s.found.length),
      phase: summary === null || summary.cancelled ? 'stopped' : 'done',
    });
    if (s.background) {
      const run = this.run;
      setTimeout(() => {
        this.flush();
        void this.chain.then(() => run === this.run && this.end(false));
      }, IMPORT_QUEUE_MS);
    }
  }

  private enqueue(path: string): void {
    this.queue.push(path);
    this.timer ??= setTimeout(() => this.flush(), IMPORT_QUEUE_MS);
  }

  private flush(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const paths = this.queue;
    this.queue = [];
    if (paths.length > 0) void this.write(paths, this.queueTarget, this.run);
  }

  private dropQueue(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.queue = [];
  }

  /** Ends the run: cancels a scan still going and resets to idle. */
  private end(reset: boolean): void {
    this.run++;
    if (this.scanning) {
      this.scanning = false;
      this.api.cancelScan().catch(() => undefined);
    }
    if (reset || this.state().background) this.set({ ...IDLE, failed: this.state().failed });
  }

  private write(paths: readonly string[], target: Target | null, run: number): Promise<void> {
    const next = this.chain.then(() => this.writeNow(paths, target, run));
    this.chain = next.catch(() => undefined);
    return next.catch(() => undefined);
  }

  private async writeNow(paths: readonly string[], target: Target | null, run: number): Promise<void> {
    const added: string[] = [];
    for (let i = 0; i < paths.length; i += this.batch) {
      const part = paths.slice(i, i + this.batch);
      this.library.markLanded(part);
      try {
        await this.api.addToLibrary([...part]);
        added.push(...part);
      } catch (error) {
        this.library.unmarkLanded(part);
        if (target) await this.placeAll(added, target).catch(() => undefined);
        this.fail('addToLibrary', toApiError(error).kind, run);
        return;
      }
    }
    if (!target) return;
    try {
      await this.placeAll(added, target);
    } catch (error) {
      this.fail('setGroups', toApiError(error).kind, run);
    }
  }

  private placeAll(paths: readonly string[], target: Target): Promise<void> {
    const { platform } = this;
    return this.groups.editGroups((groups) => {
      let out = groups;
      for (const path of paths) {
        let into = target.group;
        const sub = target.root ? subfolderOf(path, target.root, platform) : null;
        if (sub) {
          const memoKey = `${target.group}|${pathKey(sub, platform)}`;
          let id = this.memo.get(memoKey);
          if (!id || !findGroup(out, id)) {
            if (out.length < MAX_GROUPS && findGroup(out, target.group)) {
              id = this.uuid();
              out = addSubgroup(out, { id, name: folderName(sub), parent: target.group });
              this.memo.set(memoKey, id);
            } else id = undefined;
          }
          if (id) into = id;
        }
        const g = findGroup(out, into);
        if (!g) continue;
        const key = pathKey(path, platform);
        if (g.repos.length >= GROUP_REPO_LIMIT && !g.repos.some((r) => pathKey(r, platform) === key)) continue;
        out = placeRepo(out, path, into, platform);
      }
      return out;
    });
  }

  private fail(what: 'addToLibrary' | 'setGroups', kind: VornErrorKind, run: number): void {
    console.warn(`${what} failed`, kind);
    if (run !== this.run && !this.state().background) {
      this.set({ failed: kind });
      return;
    }
    this.dropQueue();
    if (this.state().background) this.end(true);
    this.set({ failed: kind });
  }

  private set(change: Partial<ImportState>): void {
    this.current = { ...this.state(), ...change };
    this.notifySoon();
  }

  private notifySoon(): void {
    if (this.notifying) return;
    this.notifying = true;
    queueMicrotask(() => {
      this.notifying = false;
      this.state();
      this.listeners.notify();
    });
  }
}

export function useImportRun(run: ImportRun): ImportState {
  return useSyncExternalStore(run.subscribe, run.state, run.state);
}
