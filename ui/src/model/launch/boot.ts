// What the interface loads before its first screen, and the retries around it.

import type { Api } from '../../api/client';
import type { AppInfo, GraphPage, RefList, RepoStatus, RepoSummary, Settings } from '../../api/types';
import { toApiError, type VornErrorKind } from '../../lib/error';
import type { Platform } from '../../lib/platform';
import { layoutStore } from '../app/layout';
import { hasChanges } from '../repo/statusCounts';
import { STARTING, openingRepo } from './texts';

/** Holds one pending answer; `take` hands it out once, then answers null. */
export class TakeOnce<V> {
  private value: Promise<V> | null;

  constructor(value: Promise<V>) {
    // Handled at once, so that a failure nobody takes is no unhandled rejection.
    value.catch(() => undefined);
    this.value = value;
  }

  take(): Promise<V> | null {
    const v = this.value;
    this.value = null;
    return v;
  }
}

export interface Prefetch {
  path: string;
  status: TakeOnce<RepoStatus>;
  graph: TakeOnce<GraphPage>;
  refs: TakeOnce<RefList>;
}

export type BootResult =
  | { screen: 'gitMissing'; info: AppInfo }
  | { screen: 'main'; info: AppInfo; settings: Settings; repo: RepoSummary; tabs: string[]; prefetch: Prefetch }
  | { screen: 'start'; info: AppInfo; settings: Settings; reopenError: VornErrorKind | null };

type BootApi = Pick<Api, 'appInfo' | 'loadSettings' | 'openRepo' | 'getStatus' | 'getGraph' | 'listRefs'>;

export const FIRST_PAGE_ROWS = 300;

/**
 * Starts the first three answers of a repository view as soon as the repository is open, all
 * at once. The graph's working-changes row depends on the status, so the first page is asked
 * without it and handed out once the status agrees; a status with changes asks again with it.
 */
export function prefetchRepo(api: BootApi, path: string, stashes: boolean = layoutStore.get().columns.stashes): Prefetch {
  const status = api.getStatus(path);
  const clean = api.getGraph(path, 0, FIRST_PAGE_ROWS, { wip: false, stashes });
  const refs = api.listRefs(path);
  // Not handed out when a status with changes replaces it: its failure is nobody's.
  clean.catch(() => undefined);
  const graph = status
    .then(
      (s) => hasChanges(s),
      () => false,
    )
    .then((wip) => (wip ? api.getGraph(path, 0, FIRST_PAGE_ROWS, { wip, stashes }) : clean));
  return { path, status: new TakeOnce(status), graph: new TakeOnce(graph), refs: new TakeOnce(refs) };
}

class Aborted extends Error {}

function check(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new Aborted('boot aborted');
}

export async function bootApp(api: BootApi, signal?: AbortSignal, stashes?: boolean): Promise<BootResult> {
  const [info, settings] = await Promise.all([api.appInfo(), api.loadSettings()]);
  check(signal);
  if (info.gitVersion === null) return { screen: 'gitMissing', info };

  const last = settings.lastOpenRepo;
  const listed = settings.openTabs.length > 0 ? settings.openTabs : last ? [last] : [];
  const candidates = last && listed.includes(last) ? [last, ...listed.filter((p) => p !== last)] : listed;

  const failed = new Set<string>();
  let reopenError: VornErrorKind | null = null;
  for (const path of candidates) {
    check(signal);
    try {
      const repo = await api.openRepo(path);
      check(signal);
      return {
        screen: 'main',
        info,
        settings,
        repo,
        tabs: settings.openTabs.filter((p) => !failed.has(p)),
        prefetch: prefetchRepo(api, repo.path, stashes),
      };
    } catch (error) {
      if (error instanceof Aborted) throw error;
      failed.add(path);
      reopenError ??= toApiError(error).kind;
    }
  }
  return { screen: 'start', info, settings, reopenError };
}

/**
 * The first boot attempt, started with the page's script before its first render, so that the
 * boot's calls and the back end's answers go on while the page draws for the first time. The
 * boot runner takes it once for its first try; a later try boots afresh.
 */
export class EarlyBoot {
  private readonly controller = new AbortController();
  private attempt: Promise<BootResult> | null;

  constructor(api: BootApi) {
    this.attempt = bootApp(api, this.controller.signal);
    // Handled at once: a failure is the runner's to see, if it takes the attempt at all.
    this.attempt.catch(() => undefined);
  }

  /** The attempt, once, stopping when `signal` aborts; null afterwards. */
  take(signal: AbortSignal): Promise<BootResult> | null {
    const attempt = this.attempt;
    this.attempt = null;
    if (attempt) {
      if (signal.aborted) this.controller.abort();
      else signal.addEventListener('abort', () => this.controller.abort(), { once: true });
    }
    return attempt;
  }
}

export function launchStatus(result: BootResult | null): string {
  if (result?.screen === 'main') return openingRepo(result.repo.alias ?? result.repo.name);
  return STARTING;
}

export const BOOT_GIVE_UP_MS = 10_000;
export const BOOT_RETRY_PAUSE_MS = 1000;

export type BootState = { kind: 'loading' } | { kind: 'ready'; result: BootResult } | { kind: 'failed' };

/**
 * Boots with retries: each failed attempt is tried again after a pause until the give-up
 * time; an attempt that finishes after giving up is discarded. Answers the stop.
 */
export function runBoot(
  boot: (signal: AbortSignal) => Promise<BootResult>,
  onState: (state: BootState) => void,
): () => void {
  const controller = new AbortController();
  let finished = false;
  let retry: ReturnType<typeof setTimeout> | null = null;
  const stop = () => {
    finished = true;
    clearTimeout(giveUp);
    if (retry !== null) clearTimeout(retry);
    controller.abort();
  };
  const giveUp = setTimeout(() => {
    if (finished) return;
    stop();
    onState({ kind: 'failed' });
  }, BOOT_GIVE_UP_MS);

  const attempt = () => {
    retry = null;
    boot(controller.signal).then(
      (result) => {
        if (finished) return;
        finished = true;
        clearTimeout(giveUp);
        onState({ kind: 'ready', result });
      },
      () => {
        if (!finished) retry = setTimeout(attempt, BOOT_RETRY_PAUSE_MS);
      },
    );
  };
  onState({ kind: 'loading' });
  attempt();
  return stop;
}

/** The platform the window runs on: as the back end reports it, else as the page guesses it. */
export function windowPlatform(result: BootResult | null, api: Pick<Api, 'hostPlatform'>): Platform {
  const text = result?.info.platform;
  return text === 'windows' || text === 'macos' || text === 'linux' ? text : api.hostPlatform();
}
