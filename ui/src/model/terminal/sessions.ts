// The terminal sessions of one repository tab: opening and closing them on the back end,
// keeping output until a view attaches, acknowledging drawn bytes in batches (the back end
// pauses a session whose output goes unacknowledged), debouncing resizes, holding input
// typed before a session has its id, and the live AI session that prompts go to.

import type { Api } from '../../api/client';
import type { TerminalRequest } from '../../api/terminal';
import { reportFailure, toApiError, type VornApiError } from '../../lib/error';
import { Listeners } from '../../lib/store';
import { useSyncExternalStore } from 'react';
import { SESSION_TEXTS } from './texts';

export const MAX_TERMINALS = 8;
export const ACK_BATCH_MS = 16;
export const RESIZE_DEBOUNCE_MS = 50;
export const ENTER_DELAY_MS = 50;

export type TerminalApi = Pick<Api, 'terminalOpen' | 'terminalWrite' | 'terminalResize' | 'terminalAck' | 'terminalClose'>;
export type OpenRequest = TerminalRequest['kind'];
export type SessionState = 'starting' | 'running' | { exited: number | null };
export type TerminalError = VornApiError | 'full';

export interface TerminalSession {
  key: number;
  id: number | null;
  kind: 'shell' | 'ai';
  provider: string | null;
  title: string;
  state: SessionState;
}

export type Sink = (chunk: Uint8Array) => void;

interface Write {
  data: string;
  binary: boolean;
  submit: boolean;
}

interface Entry {
  session: TerminalSession;
  sink: Sink | null;
  backlog: Uint8Array[];
  activated: number;
  queued: { writes: Write[]; size: { cols: number; rows: number } | null; acked: number };
  held: Write[];
  submitting: boolean;
  openSize: { cols: number; rows: number };
  drawn: number;
  resizeTimer: ReturnType<typeof setTimeout> | null;
  closed: boolean;
}

export const isExited = (s: SessionState): s is { exited: number | null } => typeof s === 'object';

export class TerminalSessions {
  private readonly entries = new Map<number, Entry>();
  private snapshot: readonly TerminalSession[] = [];
  private activeKey: number | null = null;
  private lastError: TerminalError | null = null;
  private nextKey = 1;
  private clock = 0;
  private cols = 80;
  private rows = 24;
  private disposed = false;
  private ackTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly promptTimers = new Set<ReturnType<typeof setTimeout>>();
  private readonly listeners = new Listeners();

  constructor(
    private readonly api: TerminalApi,
    readonly path: string,
    private aiName: string,
    private provider = 'claude',
  ) {}

  subscribe = (listener: () => void): (() => void) => this.listeners.subscribe(listener);
  sessions = (): readonly TerminalSession[] => this.snapshot;
  active = (): number | null => this.activeKey;
  error = (): TerminalError | null => this.lastError;

  clearError = (): void => {
    if (this.lastError === null) return;
    this.lastError = null;
    this.listeners.notify();
  };

  /** Shows a failure of something done for the drawer in its error strip. */
  showError(error: TerminalError): void {
    this.setError(error);
  }

  /** Future AI sessions use this tool. */
  setAi(name: string, provider: string): void {
    this.aiName = name;
    this.provider = provider;
  }

  get full(): boolean {
    return this.entries.size >= MAX_TERMINALS;
  }

  /** The size new sessions open with. */
  setSize(cols: number, rows: number): void {
    this.cols = cols;
    this.rows = rows;
  }

  async open(request: OpenRequest): Promise<number | null> {
    if (this.disposed) return null;
    if (this.full) {
      this.setError('full');
      return null;
    }
    const key = this.nextKey++;
    const openSize = { cols: this.cols, rows: this.rows };
    const entry: Entry = {
      session: { key, id: null, kind: request.kind, provider: request.kind === 'ai' ? this.provider : null, title: request.kind === 'ai' ? this.aiName : SESSION_TEXTS.terminal, state: 'starting' },
      sink: null,
      backlog: [],
      activated: ++this.clock,
      queued: { writes: [], size: null, acked: 0 },
      held: [],
      submitting: false,
      openSize,
      drawn: 0,
      resizeTimer: null,
      closed: false,
    };
    this.entries.set(key, entry);
    this.activeKey = key;
    this.lastError = null;
    this.publish();
    let opened;
    try {
      opened = await this.api.terminalOpen(this.path, { kind: request, ...openSize }, {
        onData: (bytes) => this.output(entry, bytes),
        onExit: (code) => this.exited(entry, code),
      });
    } catch (e) {
      const error = toApiError(e);
      reportFailure('terminalOpen', error.kind);
      if (entry.closed) return null;
      this.remove(entry);
      this.lastError = error;
      this.publish();
      return null;
    }
    if (entry.closed) {
      this.api.terminalClose(opened.id).catch((e) => reportFailure('terminalClose', toApiError(e).kind));
      return null;
    }
    const id = opened.id;
    entry.session = { ...entry.session, id, title: opened.title, state: isExited(entry.session.state) ? entry.session.state : 'running' };
    const { writes, size, acked } = entry.queued;
    entry.queued = { writes: [], size: null, acked: 0 };
    for (const w of writes) this.dispatch(entry, w);
    if (size && (size.cols !== openSize.cols || size.rows !== openSize.rows)) this.sendResize(id, size.cols, size.rows);
    if (acked > 0) this.sendAck(id, acked);
    this.publish();
    return key;
  }

  /** Connects a view; output that came before it is replayed first. */
  attach(key: number, sink: Sink): () => void {
    const entry = this.entries.get(key);
    if (!entry) return () => undefined;
    entry.sink = sink;
    const backlog = entry.backlog;
    entry.backlog = [];
    for (const chunk of backlog) sink(chunk);
    return () => {
      if (entry.sink === sink) entry.sink = null;
    };
  }

  write = (key: number, data: string, binary = false): void => {
    this.input(key, { data, binary, submit: false });
  };

  resize(key: number, cols: number, rows: number): void {
    const entry = this.entries.get(key);
    if (!entry) return;
    const id = entry.session.id;
    if (id === null) {
      entry.queued.size = { cols, rows };
      return;
    }
    if (entry.resizeTimer !== null) clearTimeout(entry.resizeTimer);
    entry.resizeTimer = setTimeout(() => {
      entry.resizeTimer = null;
      this.sendResize(id, cols, rows);
    }, RESIZE_DEBOUNCE_MS);
  }

  /** Bytes the view has drawn. */
  ack(key: number, bytes: number): void {
    const entry = this.entries.get(key);
    if (!entry || bytes <= 0) return;
    if (entry.session.id === null) {
      entry.queued.acked += bytes;
      return;
    }
    entry.drawn += bytes;
    if (this.ackTimer !== null) return;
    this.ackTimer = setTimeout(() => {
      this.ackTimer = null;
      for (const e of this.entries.values()) {
        if (e.drawn === 0 || e.session.id === null) continue;
        this.sendAck(e.session.id, e.drawn);
        e.drawn = 0;
      }
    }, ACK_BATCH_MS);
  }

  activate = (key: number): void => {
    const entry = this.entries.get(key);
    if (!entry) return;
    entry.activated = ++this.clock;
    if (this.activeKey === key) return;
    this.activeKey = key;
    this.publish();
  };

  close = (key: number): void => {
    const entry = this.entries.get(key);
    if (!entry) return;
    this.remove(entry);
    const id = entry.session.id;
    if (id !== null) this.api.terminalClose(id).catch((e) => reportFailure('terminalClose', toApiError(e).kind));
    this.publish();
  };

  /** The most recently activated session of the current AI tool that still runs. */
  liveAi(): number | null {
    let best: Entry | null = null;
    for (const e of this.entries.values()) {
      const s = e.session;
      if (s.kind !== 'ai' || s.provider !== this.provider || isExited(s.state)) continue;
      if (!best || e.activated > best.activated) best = e;
    }
    return best?.session.key ?? null;
  }

  /** Hands a prompt to the live AI session, else starts one with it. */
  sendPrompt(text: string): void {
    if (this.disposed) return;
    const live = this.liveAi();
    if (live !== null) {
      this.activate(live);
      this.input(live, { data: text, binary: false, submit: true });
      return;
    }
    if (this.full) {
      this.setError('full');
      return;
    }
    void this.open({ kind: 'ai', resume: false, prompt: text });
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    if (this.ackTimer !== null) clearTimeout(this.ackTimer);
    this.ackTimer = null;
    for (const t of this.promptTimers) clearTimeout(t);
    this.promptTimers.clear();
    for (const entry of [...this.entries.values()]) {
      this.remove(entry);
      const id = entry.session.id;
      if (id !== null) this.api.terminalClose(id).catch((e) => reportFailure('terminalClose', toApiError(e).kind));
    }
    this.activeKey = null;
    this.publish();
    this.listeners.clear();
  }

  private remove(entry: Entry): void {
    const key = entry.session.key;
    entry.closed = true;
    entry.sink = null;
    entry.backlog = [];
    if (entry.resizeTimer !== null) clearTimeout(entry.resizeTimer);
    entry.resizeTimer = null;
    this.entries.delete(key);
    if (this.activeKey !== key) return;
    let next: Entry | null = null;
    for (const e of this.entries.values()) if (!next || e.activated > next.activated) next = e;
    this.activeKey = next?.session.key ?? null;
  }

  private input(key: number, w: Write): void {
    const entry = this.entries.get(key);
    if (!entry) return;
    if (entry.session.id === null) entry.queued.writes.push(w);
    else this.dispatch(entry, w);
  }

  private dispatch(entry: Entry, w: Write): void {
    const id = entry.session.id;
    if (id === null || entry.closed) return;
    if (entry.submitting) {
      entry.held.push(w);
      return;
    }
    this.sendWrite(entry, w.data, w.binary);
    if (!w.submit) return;
    // Interactive AI tools take a pasted prompt and the Enter after it as two inputs.
    entry.submitting = true;
    const timer = setTimeout(() => {
      this.promptTimers.delete(timer);
      entry.submitting = false;
      if (entry.closed) return;
      this.sendWrite(entry, '\r', false);
      while (entry.held.length > 0 && !entry.submitting) this.dispatch(entry, entry.held.shift()!);
    }, ENTER_DELAY_MS);
    this.promptTimers.add(timer);
  }

  private output(entry: Entry, bytes: Uint8Array): void {
    if (entry.closed) return;
    if (entry.sink) entry.sink(bytes);
    else entry.backlog.push(bytes);
  }

  private exited(entry: Entry, code: number | null): void {
    if (entry.closed || isExited(entry.session.state)) return;
    entry.session = { ...entry.session, state: { exited: code } };
    this.publish();
  }

  private setError(error: TerminalError): void {
    this.lastError = error;
    this.listeners.notify();
  }

  private publish(): void {
    this.snapshot = [...this.entries.values()].map((e) => e.session);
    this.listeners.notify();
  }

  /** Sends at once, without waiting for an earlier write's answer: the back end keeps the order of the calls. */
  private sendWrite(entry: Entry, data: string, binary: boolean): void {
    const id = entry.session.id;
    if (id === null || entry.closed) return;
    this.api.terminalWrite(id, data, binary).catch((e) => reportFailure('terminalWrite', toApiError(e).kind));
  }

  private sendResize(id: number, cols: number, rows: number): void {
    this.api.terminalResize(id, cols, rows).catch((e) => reportFailure('terminalResize', toApiError(e).kind));
  }

  private sendAck(id: number, bytes: number): void {
    this.api.terminalAck(id, bytes).catch((e) => reportFailure('terminalAck', toApiError(e).kind));
  }
}

export function useTerminalSessions(store: TerminalSessions): readonly TerminalSession[] {
  return useSyncExternalStore(store.subscribe, store.sessions, store.sessions);
}

export function useActiveTerminal(store: TerminalSessions): number | null {
  return useSyncExternalStore(store.subscribe, store.active, store.active);
}

export function useTerminalError(store: TerminalSessions): TerminalError | null {
  return useSyncExternalStore(store.subscribe, store.error, store.error);
}
