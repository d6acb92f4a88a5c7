// The interface's one error value for a failed back-end call, the sentence shown for
// each kind, the sign-in and host-key fixes, and the failure reports sent to the back
// end's log. The back end's own message is kept for logs and never shown.

import {
  AI_OFF_SENTENCE,
  AI_SENTENCES,
  CODE_SENTENCES,
  ERROR_KINDS,
  HOST_KEY_FIX_TEXT,
  KIND_SENTENCES,
  SIGN_IN_FIXES,
  aiAccountSentence,
  failedText,
  hostKeyCommand,
  hostKeyTitle,
  promptWithResumeSentence,
  type AiProvider,
  type FixText,
} from './errorTexts';
import type { Platform } from './platform';

export type ErrorKindName = keyof typeof KIND_SENTENCES | keyof typeof AI_SENTENCES | 'aiOff' | 'aiAccount';
export type DetailCode = keyof typeof CODE_SENTENCES;
export type VornErrorKind = ErrorKindName | DetailCode;

export interface SsoFacts {
  org: string | null;
  transport: 'ssh' | 'https';
  credential: 'sshKey' | 'gh' | 'credentialManager' | 'classicPat' | 'unknown';
  rewritten: boolean;
}

export interface AuthFacts {
  transport: 'ssh' | 'https';
  helper: boolean;
  agent: boolean | null;
  passwordRefused: boolean;
  github: boolean;
}

export interface ErrorExtras {
  provider?: AiProvider | null;
  login?: string | null;
  profile?: string | null;
  sso?: SsoFacts | null;
  auth?: AuthFacts | null;
  host?: string | null;
}

const KINDS: ReadonlySet<string> = new Set(ERROR_KINDS);
const CODES: ReadonlySet<string> = new Set(Object.keys(CODE_SENTENCES));

export function isErrorKind(kind: unknown): kind is ErrorKindName {
  return typeof kind === 'string' && KINDS.has(kind);
}

export function isDetailCode(kind: unknown): kind is DetailCode {
  return typeof kind === 'string' && CODES.has(kind);
}

export function isKnownKind(kind: unknown): kind is VornErrorKind {
  return isErrorKind(kind) || isDetailCode(kind);
}

export class VornApiError extends Error {
  override readonly name = 'VornApiError';
  readonly kind: VornErrorKind;
  readonly detail: string | null;
  readonly provider: AiProvider | null;
  readonly login: string | null;
  readonly profile: string | null;
  readonly sso: SsoFacts | null;
  readonly auth: AuthFacts | null;
  readonly host: string | null;

  constructor(kind: VornErrorKind, message: string, detail: string | null = null, extras: ErrorExtras = {}) {
    super(message);
    this.kind = kind;
    this.detail = detail;
    this.provider = extras.provider ?? null;
    this.login = extras.login ?? null;
    this.profile = extras.profile ?? null;
    this.sso = extras.sso ?? null;
    this.auth = extras.auth ?? null;
    this.host = extras.host ?? null;
  }
}

const UNEXPECTED = 'Unexpected backend failure';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null;
const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const oneOf = <T extends string>(v: unknown, values: readonly T[]): v is T =>
  typeof v === 'string' && (values as readonly string[]).includes(v);

function readSso(v: unknown): SsoFacts | null {
  if (!isObj(v)) return null;
  const { org, transport, credential, rewritten } = v;
  if (!('org' in v) || (org !== null && typeof org !== 'string')) return null;
  if (!oneOf(transport, ['ssh', 'https'] as const)) return null;
  if (!oneOf(credential, ['sshKey', 'gh', 'credentialManager', 'classicPat', 'unknown'] as const)) return null;
  if (typeof rewritten !== 'boolean') return null;
  return { org, transport, credential, rewritten };
}

function readAuth(v: unknown): AuthFacts | null {
  if (!isObj(v)) return null;
  const { transport, helper, agent, passwordRefused, github } = v;
  if (!oneOf(transport, ['ssh', 'https'] as const)) return null;
  if (typeof helper !== 'boolean' || typeof passwordRefused !== 'boolean' || typeof github !== 'boolean') return null;
  if (!('agent' in v) || (agent !== null && typeof agent !== 'boolean')) return null;
  return { transport, helper, agent, passwordRefused, github };
}

/** Turns anything a failed call threw into a `VornApiError`. */
export function toApiError(value: unknown): VornApiError {
  if (value instanceof VornApiError) return value;
  if (isObj(value) && isKnownKind(value.kind)) {
    return new VornApiError(value.kind, text(value.message) ?? '', text(value.detail), {
      provider: value.provider === 'claude' || value.provider === 'copilot' ? value.provider : null,
      login: text(value.login),
      profile: text(value.profile),
      host: text(value.host),
      sso: readSso(value.sso),
      auth: readAuth(value.auth),
    });
  }
  return new VornApiError('io', typeof value === 'string' ? value : UNEXPECTED);
}

export interface SentenceFields {
  provider?: AiProvider | null;
  login?: string | null;
  profile?: string | null;
}

/** The sentence to show for an error or a kind. */
export function errorSentence(errorOrKind: VornApiError | string, extra: SentenceFields = {}): string {
  const fromError = errorOrKind instanceof VornApiError ? errorOrKind : null;
  const kind: string = fromError ? fromError.kind : (errorOrKind as string);
  const provider = fromError?.provider ?? extra.provider ?? null;
  const login = fromError?.login ?? extra.login ?? null;
  const profile = fromError?.profile ?? extra.profile ?? null;

  if (kind.startsWith('ai')) {
    if (kind === 'aiAccount') return aiAccountSentence(login, profile);
    if (kind === 'aiOff') return AI_OFF_SENTENCE;
    if (kind in AI_SENTENCES) return AI_SENTENCES[kind as keyof typeof AI_SENTENCES][provider ?? 'claude'];
  }
  if (kind === 'promptWithResume' && provider) return promptWithResumeSentence(provider);
  if (kind in KIND_SENTENCES) return KIND_SENTENCES[kind as keyof typeof KIND_SENTENCES];
  if (kind in CODE_SENTENCES) return CODE_SENTENCES[kind as DetailCode];
  return KIND_SENTENCES.io;
}

export interface ErrorFacts {
  kind: VornErrorKind;
  provider: AiProvider | null;
  login: string | null;
  profile: string | null;
  sso?: SsoFacts;
  auth?: AuthFacts;
  host?: string;
}

/** The plain record of an error that views keep in their state. */
export function errorFacts(value: unknown): ErrorFacts {
  const e = toApiError(value);
  const facts: ErrorFacts = { kind: e.kind, provider: e.provider, login: e.login, profile: e.profile };
  if (e.sso !== null) facts.sso = e.sso;
  if (e.auth !== null) facts.auth = e.auth;
  if (e.host !== null) facts.host = e.host;
  return facts;
}

export function signInFix(auth: AuthFacts | null, platform: Platform): FixText {
  if (!auth) return { title: KIND_SENTENCES.authFailed, fix: '' };
  if (auth.transport === 'ssh') return { ...(auth.agent === false ? SIGN_IN_FIXES.sshNoKey : SIGN_IN_FIXES.sshRefused) };
  if (auth.github && auth.passwordRefused) return { ...SIGN_IN_FIXES.githubToken };
  if (auth.helper) return { ...SIGN_IN_FIXES.httpsRefused };
  if (platform === 'macos') return { ...SIGN_IN_FIXES.helperMac };
  if (platform === 'windows') return { ...SIGN_IN_FIXES.helperWindows };
  return { ...SIGN_IN_FIXES.helperOther };
}

const USABLE_HOST = /^[A-Za-z0-9._:[\]][A-Za-z0-9._:[\]-]*$/;

export function hostKeyFix(host: string | null, platform: Platform): FixText {
  if (host === null || !USABLE_HOST.test(host)) {
    return { title: KIND_SENTENCES.hostKeyChanged, fix: HOST_KEY_FIX_TEXT };
  }
  const bracketed = host.includes('[') || host.includes(']');
  const shown = bracketed && platform !== 'windows' ? `'${host}'` : host;
  return { title: hostKeyTitle(host), fix: HOST_KEY_FIX_TEXT, command: hostKeyCommand(shown) };
}

export function fixFor(error: VornApiError, platform: Platform): FixText | null {
  if (error.kind === 'authFailed') return signInFix(error.auth, platform);
  if (error.kind === 'hostKeyChanged') return hostKeyFix(error.host, platform);
  return null;
}

/** One line: the title, then the fix, joined as a sentence. */
export function fixText({ title, fix }: { title: string; fix: string }): string {
  if (!fix) return title;
  return /[.!?]$/.test(title) ? `${title} ${fix}` : `${title}. ${fix}`;
}

// ---- Failure reports --------------------------------------------------------------

export type ClientLog =
  | { source: 'failure'; what: string; kind: string; debug: boolean }
  | { source: 'uncaught'; name: string; at: string | null; rejection: boolean }
  | { source: 'render'; name: string; at: string | null; area: RenderArea };

export type RenderArea = 'app' | 'graph' | 'diff' | 'terminal';

type Sink = (entry: ClientLog) => unknown;

let sink: Sink | null = null;
let detailedLogs = false;

export function setLogSink(send: Sink | null): void {
  sink = send;
}

export function setDetailedLogs(on: boolean): void {
  detailedLogs = on;
}

export function detailedLogsOn(): boolean {
  return detailedLogs;
}

/** Sends one entry; reporting never fails its caller. */
function send(entry: ClientLog, to: Sink | null = sink): void {
  if (!to) return;
  try {
    const result = to(entry);
    if (result instanceof Promise) result.catch(() => undefined);
  } catch {
    // a broken log must not break what it reports on
  }
}

export function reportFailure(what: string, kind: string): void {
  console.warn(failedText(what), kind);
  send({ source: 'failure', what, kind, debug: false });
}

export function reportError(what: string, value: unknown): void {
  reportFailure(what, toApiError(value).kind);
}

/** Sent only while detailed logs are on; a failing log call is never reported about itself. */
export function reportDebugFailure(what: string, kind: string): void {
  if (!detailedLogs || what === 'log_client') return;
  send({ source: 'failure', what, kind, debug: true });
}

function errorName(value: unknown): string {
  return value instanceof Error && typeof value.name === 'string' && value.name ? value.name : 'Error';
}

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** "name.js:line:column" of the first stack frame in one of the program's own scripts. */
export function scriptLocation(value: unknown, origin: string): string | null {
  const stack = value instanceof Error ? value.stack : undefined;
  if (typeof stack !== 'string') return null;
  const frame = new RegExp(`${escapeRegExp(origin)}/assets/([A-Za-z0-9._-]+\\.js):(\\d+):(\\d+)`);
  const m = frame.exec(stack);
  return m ? `${m[1]}:${m[2]}:${m[3]}` : null;
}

function pageOrigin(): string {
  return typeof location === 'undefined' ? '' : location.origin;
}

export function reportRender(error: unknown, area: RenderArea): void {
  send({ source: 'render', name: errorName(error), at: scriptLocation(error, pageOrigin()), area });
}

interface UncaughtSource {
  addEventListener(type: string, listener: (event: Event) => void): void;
  removeEventListener(type: string, listener: (event: Event) => void): void;
  location?: { origin: string };
}

/** Reports uncaught errors and unhandled rejections of a window; answers the unsubscribe. */
export function watchUncaught(win: UncaughtSource, sendEntry: Sink): () => void {
  const origin = () => win.location?.origin ?? pageOrigin();
  const onError = (event: Event) => {
    const error = (event as ErrorEvent).error;
    if (error === undefined || error === null) return; // a failed resource load carries none
    send({ source: 'uncaught', name: errorName(error), at: scriptLocation(error, origin()), rejection: false }, sendEntry);
  };
  const onRejection = (event: Event) => {
    const reason = (event as PromiseRejectionEvent).reason;
    send({ source: 'uncaught', name: errorName(reason), at: scriptLocation(reason, origin()), rejection: true }, sendEntry);
  };
  win.addEventListener('error', onError);
  win.addEventListener('unhandledrejection', onRejection);
  return () => {
    win.removeEventListener('error', onError);
    win.removeEventListener('unhandledrejection', onRejection);
  };
}
