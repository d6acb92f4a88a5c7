// A test page built from the interface's own modules: it mounts no application root, but
// makes the page's API object (with its real carrier) and lets a browser test call it.
// The page's window label comes from "?label=" (default "main"); the secret from the
// address's fragment, as on the real pages.

import { createPageApi } from '../src/api';
import type { Api } from '../src/api';
import type { LaunchMessage } from '../src/api/types';
import type { WindowState } from '../src/api/facilities';
import { VornApiError } from '../src/lib/error';

type Outcome = { ok: unknown } | { error: Record<string, unknown> };

export interface Probe {
  label: string;
  launches: LaunchMessage[];
  states: WindowState[];
  call(member: string, ...args: unknown[]): Promise<Outcome>;
  listenForLaunch(): Promise<void>;
  launchPaths: number;
  listenForLaunchPath(): Promise<void>;
  watchWindowState(): void;
}

const label = new URLSearchParams(location.search).get('label') ?? 'main';
const api = createPageApi(label);

function plain(error: unknown): Record<string, unknown> {
  if (!(error instanceof VornApiError)) return { notVornApiError: String(error) };
  const { name, kind, message, detail, provider, login, profile, sso, auth, host } = error;
  return { name, kind, message, detail, provider, login, profile, sso, auth, host };
}

const probe: Probe = {
  label,
  launches: [],
  states: [],
  async call(member, ...args) {
    try {
      const fn = (api as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[member];
      if (typeof fn !== 'function') throw new Error(`no member ${member}`);
      return { ok: await fn(...args) };
    } catch (error) {
      return { error: plain(error) };
    }
  },
  listenForLaunch() {
    return new Promise((resolve) => {
      (api as Api).onLaunch((message) => probe.launches.push(message), resolve);
    });
  },
  launchPaths: 0,
  listenForLaunchPath() {
    return new Promise((resolve) => {
      (api as Api).onLaunchPath(() => (probe.launchPaths += 1), resolve);
    });
  },
  watchWindowState() {
    (api as Api).onWindowState((state) => probe.states.push(state));
  },
};

(window as unknown as { vornProbe: Probe }).vornProbe = probe;
document.body.dataset.ready = 'true';
