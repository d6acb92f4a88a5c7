// The program's own update as the window sees it: the back end's update state with the
// local install state, the version put off with "Later" and the version the settings page
// has shown; and what the settings card, the status bar's notice, the settings badge and
// what's new derive from them. Also the crash notice of the last run.

import type { CrashNotice } from '../../api/app';
import type { Api } from '../../api/client';
import type { UpdateState } from '../../api/desktop';
import { errorSentence, reportFailure, toApiError, type VornErrorKind } from '../../lib/error';
import { Store } from '../../lib/store';
import { UPDATE_TEXTS, CRASH_TEXTS } from './texts';

export type InstallState = { kind: 'idle' } | { kind: 'installing' } | { kind: 'failed'; error: VornErrorKind };

export interface UpdateView {
  state: UpdateState;
  install: InstallState;
  /** The version a restart was asked for. */
  installing: string | null;
  seen: string | null;
  laterFor: string | null;
  checkError: VornErrorKind | null;
  /** A build without update configuration: it shows no card, notice or badge. */
  off: boolean;
  /** A check was sent and not yet answered. */
  asking: boolean;
}

export type UpdateApi = Pick<Api, 'updateState' | 'onUpdateState' | 'checkForUpdates' | 'downloadUpdate' | 'cancelUpdateDownload' | 'installUpdate'>;

const INITIAL: UpdateView = { state: { phase: 'idle' }, install: { kind: 'idle' }, installing: null, seen: null, laterFor: null, checkError: null, off: false, asking: false };

export class UpdateStatus extends Store<UpdateView> {
  private heard = false;

  constructor(private readonly api: UpdateApi) {
    super(INITIAL);
  }

  private change(part: Partial<UpdateView>): void {
    this.set({ ...this.get(), ...part });
  }

  /** Follows the back end's state; an event that comes before the first answer wins. Returns the undo. */
  start(): () => void {
    const undo = this.api.onUpdateState((state) => {
      this.heard = true;
      this.take(state);
    });
    this.api.updateState().then(
      (state) => {
        if (!this.heard) this.take(state);
      },
      (e) => {
        const kind = toApiError(e).kind;
        if (kind === 'updatesOff') this.change({ off: true });
        else reportFailure('updateState', kind);
      },
    );
    return undo;
  }

  private take(state: UpdateState): void {
    const v = this.get();
    const release = 'release' in state ? state.release : null;
    const leavesInstall = state.phase === 'downloading' || (release !== null && release.version !== v.installing);
    const install = leavesInstall && v.install.kind !== 'installing' ? INITIAL.install : v.install;
    this.change({ state, install, checkError: null });
  }

  check(): void {
    const v = this.get();
    if (isChecking(v) || v.state.phase === 'downloading') return;
    this.change({ checkError: null, asking: true });
    this.api.checkForUpdates().then(
      () => this.change({ asking: false }),
      (e) => {
        const kind = toApiError(e).kind;
        reportFailure('checkForUpdates', kind);
        this.change({ asking: false, checkError: kind, off: this.get().off || kind === 'updatesOff' });
      },
    );
  }

  download(): void {
    this.api.downloadUpdate().catch((e) => reportFailure('downloadUpdate', toApiError(e).kind));
  }

  cancel(): void {
    this.api.cancelUpdateDownload().catch((e) => reportFailure('cancelUpdateDownload', toApiError(e).kind));
  }

  restart(): void {
    const state = this.get().state;
    if (state.phase !== 'ready') return;
    this.change({ installing: state.release.version, install: { kind: 'installing' } });
    this.api.installUpdate().catch((e) => {
      const kind = toApiError(e).kind;
      reportFailure('installUpdate', kind);
      this.change({ install: { kind: 'failed', error: kind } });
    });
  }

  later(): void {
    const state = this.get().state;
    if (state.phase === 'ready') this.change({ laterFor: state.release.version });
  }

  settingsOpened(): void {
    if (this.get().laterFor !== null) this.change({ laterFor: null });
  }

  markSeen(version: string): void {
    if (this.get().seen !== version) this.change({ seen: version });
  }
}

// ---- What the views derive ----------------------------------------------------------------

/** Whether a check runs: asked for and not answered, or the back end checking. */
export function isChecking(v: UpdateView): boolean {
  return v.asking || v.state.phase === 'checking';
}

export type AboutCard =
  | { kind: 'none' }
  | { kind: 'checking' }
  | { kind: 'upToDate' | 'checkFailed'; checkedAt: number }
  | { kind: 'downloading'; version: string; received: number; total: number | null; percent: number | null }
  | { kind: 'available' | 'installFailed' | 'downloadFailed' | 'restarting'; version: string }
  | { kind: 'ready'; version: string; refused: boolean; collapsed: boolean };

function unhandled(what: string, value: { phase?: string; kind?: string }): never {
  throw new Error(`${what} ${value.phase ?? value.kind ?? String(value)}`);
}

export function aboutCard(v: UpdateView): AboutCard {
  if (v.off) return { kind: 'none' };
  const s = v.state;
  switch (s.phase) {
    case 'idle':
      return { kind: 'none' };
    case 'checking':
      return { kind: 'checking' };
    case 'upToDate':
    case 'checkFailed':
      return { kind: s.phase, checkedAt: s.checkedAt };
    case 'downloading': {
      const percent = s.total === null || s.total === 0 ? null : Math.min(100, Math.floor((s.received / s.total) * 100));
      return { kind: 'downloading', version: s.release.version, received: s.received, total: s.total, percent };
    }
    case 'available':
      return { kind: v.install.kind === 'failed' && v.install.error !== 'repoBusy' ? 'installFailed' : 'available', version: s.release.version };
    case 'downloadFailed':
      return { kind: 'downloadFailed', version: s.release.version };
    case 'ready':
      if (v.install.kind === 'installing') return { kind: 'restarting', version: s.release.version };
      return { kind: 'ready', version: s.release.version, refused: v.install.kind === 'failed' && v.install.error === 'repoBusy', collapsed: v.laterFor === s.release.version };
    default:
      return unhandled('unhandled update phase', s);
  }
}

export type UpdateBanner =
  | { kind: 'none' }
  | { kind: 'downloading' | 'available' | 'restarting'; version: string }
  | { kind: 'ready'; version: string; refused: boolean };

export function updateBanner(v: UpdateView): UpdateBanner {
  if (v.off) return { kind: 'none' };
  const s = v.state;
  switch (s.phase) {
    case 'idle':
    case 'checking':
    case 'upToDate':
    case 'checkFailed':
      return { kind: 'none' };
    case 'downloading':
      return { kind: 'downloading', version: s.release.version };
    case 'available':
    case 'downloadFailed':
      return { kind: 'available', version: s.release.version };
    case 'ready':
      if (v.install.kind === 'installing') return { kind: 'restarting', version: s.release.version };
      return { kind: 'ready', version: s.release.version, refused: v.install.kind === 'failed' && v.install.error === 'repoBusy' };
    default:
      return unhandled('unhandled update phase', s);
  }
}

/** The version the settings navigation names as waiting, or null. */
export function waitingVersion(card: AboutCard): string | null {
  switch (card.kind) {
    case 'available':
    case 'downloading':
    case 'restarting':
      return card.version;
    case 'ready':
      return card.collapsed ? null : card.version;
    default:
      return null;
  }
}

/** Whether the settings button carries its dot: a waiting update the settings page has not shown yet. */
export function settingsBadge(v: UpdateView): boolean {
  const waiting = waitingVersion(aboutCard(v));
  return waiting !== null && waiting !== v.seen;
}

/** The version an update card names, which the settings page marks as seen. */
export function cardVersion(card: AboutCard): string | null {
  return 'version' in card ? card.version : null;
}

const MB = (bytes: number) => (bytes / 1_000_000).toFixed(1);

/** The amount beside a download's progress: "{received} of {total} MB" or "{received} MB". */
export function downloadAmount(received: number, total: number | null): string {
  return total === null || total === 0 ? `${MB(received)} MB` : `${MB(received)} of ${MB(total)} MB`;
}

/** "Checked just now" within the first minute, else "Checked {relative time}". */
export function checkedWhen(checkedAt: number, nowMs: number, relative: (seconds: number, nowMs: number) => string): string {
  return nowMs / 1000 - checkedAt < 60 ? UPDATE_TEXTS.justNow : UPDATE_TEXTS.checked(relative(checkedAt, nowMs));
}

export interface CheckRow {
  /** The sentence beside the button, or null. */
  text: string | null;
  caution: boolean;
  /** Whether the line about checking by itself shows: not in a build that cannot update. */
  auto: boolean;
}

export function checkRow(v: UpdateView, nowMs: number, relative: (seconds: number, nowMs: number) => string): CheckRow {
  const auto = !v.off;
  if (v.off) return { text: errorSentence('updatesOff'), caution: false, auto };
  const card = aboutCard(v);
  if (card.kind === 'upToDate') return { text: `${UPDATE_TEXTS.upToDate} ${checkedWhen(card.checkedAt, nowMs, relative)}`, caution: false, auto };
  if (card.kind === 'checkFailed') return { text: `${UPDATE_TEXTS.checkFailed} ${checkedWhen(card.checkedAt, nowMs, relative)}`, caution: true, auto };
  if (v.checkError !== null) return { text: errorSentence(v.checkError), caution: false, auto };
  // A version put off with "Later" is downloaded again at the next start, so only the
  // status bar's button is promised here.
  if (card.kind === 'ready' && card.collapsed) return { text: UPDATE_TEXTS.keepsRestart, caution: false, auto };
  return { text: null, caution: false, auto };
}

export interface NoticeParts {
  text: string;
  /** The caution shown before the text, when a restart was refused. */
  caution: string | null;
  action: { label: string; does: 'view' | 'restart' } | null;
}

/** The status bar's update notice, or null when there is none. */
export function updateNotice(banner: UpdateBanner): NoticeParts | null {
  switch (banner.kind) {
    case 'none':
      return null;
    case 'restarting':
      return { text: UPDATE_TEXTS.restarting, caution: null, action: null };
    case 'downloading':
      return { text: UPDATE_TEXTS.downloadingNotice(banner.version), caution: null, action: { label: UPDATE_TEXTS.viewProgress, does: 'view' } };
    case 'available':
      return { text: UPDATE_TEXTS.available(banner.version), caution: null, action: { label: UPDATE_TEXTS.view, does: 'view' } };
    case 'ready':
      return { text: UPDATE_TEXTS.ready(banner.version), caution: banner.refused ? UPDATE_TEXTS.refused : null, action: { label: UPDATE_TEXTS.restart, does: 'restart' } };
    default:
      return unhandled('unhandled update notice', banner);
  }
}

export function crashText(notice: CrashNotice): string {
  return notice.kind === 'panic' && notice.relaunched ? CRASH_TEXTS.relaunched : CRASH_TEXTS.quit;
}

/** The crash record of the last run, asked once the boot is ready, until dismissed. */
export class CrashNotices extends Store<CrashNotice | null> {
  private asked = false;

  constructor(private readonly api: Pick<Api, 'crashNotice' | 'dismissCrash' | 'showLogs'>) {
    super(null);
  }

  load(): void {
    if (this.asked) return;
    this.asked = true;
    this.api.crashNotice().then(
      (notice) => this.set(notice),
      (e) => reportFailure('crashNotice', toApiError(e).kind),
    );
  }

  showLogs(): void {
    this.api.showLogs().catch((e) => reportFailure('showLogs', toApiError(e).kind));
  }

  dismiss(): void {
    this.set(null);
    this.api.dismissCrash().catch((e) => reportFailure('dismissCrash', toApiError(e).kind));
  }
}
