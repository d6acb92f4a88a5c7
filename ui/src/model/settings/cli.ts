// The `vorn` command in the settings: its status from the back end, installing and removing
// it one at a time, and what its card shows.

import type { Api } from '../../api/client';
import type { CliStatus } from '../../api/desktop';
import { toApiError, type VornErrorKind } from '../../lib/error';
import type { Platform } from '../../lib/platform';
import { Store } from '../../lib/store';
import { CLI_TEXTS } from './texts';

export interface CliView {
  /** Null until the first answer. */
  status: CliStatus | null;
  /** The status could not be read: the section is left out. */
  failed: boolean;
  running: boolean;
  /** The failure of the last install or removal, shown above the card. */
  error: VornErrorKind | null;
}

export type CliApi = Pick<Api, 'cliStatus' | 'installCli' | 'uninstallCli'>;

export class CliSetup extends Store<CliView> {
  private asking: { runs: number; answer: Promise<void> } | null = null;
  /** Counts installs and removals: a status asked before one began is older than its answer. */
  private runs = 0;

  constructor(private readonly api: CliApi) {
    super({ status: null, failed: false, running: false, error: null });
  }

  private change(part: Partial<CliView>): void {
    this.set({ ...this.get(), ...part });
  }

  /**
   * Asks for the status, each time the settings or the section show: another program may
   * have taken the command's place meanwhile. One question at a time.
   */
  load(): Promise<void> {
    if (this.asking && this.asking.runs === this.runs) return this.asking.answer;
    const runs = this.runs;
    const current = () => runs === this.runs;
    const answer = this.api
      .cliStatus()
      .then(
        (status) => void (current() && this.change({ status, failed: false })),
        () => void (current() && this.change({ failed: true })),
      )
      .finally(() => {
        if (this.asking?.answer === answer) this.asking = null;
      });
    this.asking = { runs, answer };
    return answer;
  }

  install(): Promise<void> {
    return this.run(() => this.api.installCli());
  }

  remove(): Promise<void> {
    return this.run(() => this.api.uninstallCli());
  }

  private async run(call: () => Promise<CliStatus>): Promise<void> {
    if (this.get().running) return;
    this.runs++;
    this.change({ running: true, error: null });
    try {
      this.change({ status: await call(), running: false });
    } catch (e) {
      const kind = toApiError(e).kind;
      // The user cancelled the system's password question: nothing to tell.
      this.change({ running: false, error: kind === 'cancelled' ? null : kind });
      // What stopped it may be on disk (another program at the command's place): the card says so.
      if (kind !== 'cancelled') await this.load();
    }
  }
}

/** Whether the section exists: the status is known and the platform supports the command. */
export function cliPresent(v: CliView): boolean {
  return !v.failed && v.status !== null && v.status.state !== 'unsupported';
}

export interface CliCard {
  mark: 'check' | 'ring';
  caution: boolean;
  text: string;
  detail: string | null;
  remove: boolean;
  install: string | null;
}

export function cliCard(v: CliView, platform: Platform): CliCard {
  const s = v.status;
  const card: CliCard = { mark: s?.state === 'installed' ? 'check' : 'ring', caution: s?.state === 'stale' || s?.state === 'blocked', text: CLI_TEXTS.checking, detail: null, remove: false, install: null };
  if (s === null || s.state === 'unsupported') return card;
  const location = s.location ?? '';
  switch (s.state) {
    case 'installed':
      Object.assign(card, { text: CLI_TEXTS.installed, detail: CLI_TEXTS.installedDetail, remove: true });
      break;
    case 'stale':
      Object.assign(card, { text: CLI_TEXTS.stale, remove: true, install: CLI_TEXTS.installAgain });
      break;
    case 'blocked':
      card.text = CLI_TEXTS.blocked(location);
      break;
    case 'notInstalled':
      Object.assign(card, { text: CLI_TEXTS.notInstalled, detail: CLI_TEXTS.notInstalledDetail, install: CLI_TEXTS.install });
      break;
  }
  // Away from Windows the command is a link at a known place; only macOS asks for a password.
  if (platform !== 'windows' && s.state !== 'blocked') card.detail = platform === 'macos' ? CLI_TEXTS.addsMac(location) : CLI_TEXTS.adds(location);
  if (v.running) Object.assign(card, { text: CLI_TEXTS.working, detail: null });
  return card;
}

/** The section's line in the settings navigation. */
export function cliNavText(v: CliView): string {
  if (v.status?.state === 'installed') return CLI_TEXTS.installed;
  if (v.status?.state === 'stale') return CLI_TEXTS.installAgain;
  return CLI_TEXTS.navOpen;
}
