// Shape tests for the answers, event payloads and channel messages the client accepts.
// Each answers the value rebuilt with exactly its known keys, or null when the shape is
// wrong; a null makes the client drop the payload silently.

import type {
  CloneProgress,
  CredentialPrompt,
  CredentialWait,
  HookEvent,
  LaunchMessage,
  LibraryView,
  OperationKind,
  PromptTarget,
  Release,
  RememberChoice,
  RepoChange,
  RepoPage,
  ScanEvent,
  SquashProgress,
  UpdateState,
} from './types';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const textOrNull = (v: unknown): v is string | null => v === null || typeof v === 'string';
const oneOf = <T extends string>(v: unknown, values: readonly T[]): v is T =>
  typeof v === 'string' && (values as readonly string[]).includes(v);
const isNonNegativeInt = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0;

const ADDED_BY = ['opened', 'cloned', 'created', 'imported'] as const;

/** A library view; the entries pass through as received. */
export function readLibraryView(v: unknown): LibraryView | null {
  if (!isObj(v) || !isNum(v.revision) || typeof v.hintHidden !== 'boolean' || !Array.isArray(v.entries)) return null;
  if (!v.entries.every((e) => isObj(e) && isText(e.path) && oneOf(e.addedBy, ADDED_BY))) return null;
  return { revision: v.revision, entries: v.entries as LibraryView['entries'], hintHidden: v.hintHidden };
}

function readRelease(v: unknown): Release | null {
  if (!isObj(v) || !isText(v.version) || v.version === '' || !textOrNull(v.notes) || !textOrNull(v.date)) return null;
  return { version: v.version, notes: v.notes, date: v.date };
}

export function readUpdateState(v: unknown): UpdateState | null {
  if (!isObj(v)) return null;
  switch (v.phase) {
    case 'idle':
    case 'checking':
      return { phase: v.phase };
    case 'upToDate':
    case 'checkFailed':
      return isNum(v.checkedAt) ? { phase: v.phase, checkedAt: v.checkedAt } : null;
    case 'downloading': {
      const release = readRelease(v.release);
      if (!release || !isNum(v.received) || !(v.total === null || isNum(v.total))) return null;
      return { phase: 'downloading', release, received: v.received, total: v.total };
    }
    case 'available':
    case 'downloadFailed':
    case 'ready': {
      const release = readRelease(v.release);
      return release ? { phase: v.phase, release } : null;
    }
    default:
      return null;
  }
}

const PROMPT_OPS = ['fetch', 'push', 'pushTag', 'deleteRemoteBranch', 'deleteRemoteTag', 'clone'] as const;
const PROMPT_KINDS = ['username', 'secret', 'passphrase', 'hostKey', 'notice'] as const;
const HELPERS = ['osxkeychain', 'manager', 'gh', 'store', 'other'] as const;

export function readPromptTarget(v: unknown): PromptTarget | null {
  if (!isObj(v)) return null;
  if (isObj(v.repo)) {
    const { path, op } = v.repo;
    return isText(path) && oneOf(op, PROMPT_OPS) ? { repo: { path, op } } : null;
  }
  if (isObj(v.clone)) {
    const { id, name } = v.clone;
    return isNum(id) && isText(name) ? { clone: { id, name } } : null;
  }
  return null;
}

function readRemember(v: unknown): RememberChoice | null {
  if (!isObj(v)) return null;
  if (v.kind === 'unavailable') return { kind: 'unavailable' };
  if ((v.kind === 'byHelper' || v.kind === 'offer') && oneOf(v.helper, HELPERS)) return { kind: v.kind, helper: v.helper };
  return null;
}

const PROMPT_TEXTS = ['host', 'username', 'keyFile', 'keyType', 'fingerprint', 'text'] as const;

export function readCredentialPrompt(v: unknown): CredentialPrompt | null {
  if (!isObj(v) || !isNum(v.id) || !isNum(v.attempt) || !oneOf(v.kind, PROMPT_KINDS)) return null;
  const target = readPromptTarget(v.target);
  const remember = readRemember(v.remember);
  if (!target || !remember) return null;
  for (const key of PROMPT_TEXTS) if (!(key in v) || !textOrNull(v[key])) return null;
  return {
    id: v.id,
    target,
    kind: v.kind,
    host: v.host as string | null,
    username: v.username as string | null,
    keyFile: v.keyFile as string | null,
    keyType: v.keyType as string | null,
    fingerprint: v.fingerprint as string | null,
    text: v.text as string | null,
    attempt: v.attempt,
    remember,
  };
}

export function readCredentialWait(v: unknown): CredentialWait | null {
  if (!isObj(v) || typeof v.waiting !== 'boolean') return null;
  const target = readPromptTarget(v.target);
  return target ? { target, waiting: v.waiting } : null;
}

export function readPromptId(v: unknown): number | null {
  return isNonNegativeInt(v) ? v : null;
}

export function readRepoChange(v: unknown): RepoChange | null {
  if (!isObj(v) || !isText(v.path)) return null;
  const { refs, index, worktree } = v;
  if (typeof refs !== 'boolean' || typeof index !== 'boolean' || typeof worktree !== 'boolean') return null;
  return { path: v.path, refs, index, worktree };
}

const CLONE_PHASES = ['preparing', 'receiving', 'resolving', 'checkingOut'] as const;

export function readCloneProgress(v: unknown): CloneProgress | null {
  if (!isObj(v) || !isNum(v.id) || !oneOf(v.phase, CLONE_PHASES) || !isNum(v.percent)) return null;
  return { id: v.id, phase: v.phase, percent: v.percent };
}

const OPERATION_KINDS = ['clone', 'signIn', 'githubLookup', 'remote', 'ai', 'commit', 'rebase'] as const;

export function readQuitStopping(v: unknown): OperationKind[] | null {
  if (!Array.isArray(v) || v.length === 0 || !v.every((k) => oneOf(k, OPERATION_KINDS))) return null;
  return [...(v as OperationKind[])];
}

export function readQuitConfirm(v: unknown): number | null {
  return isNonNegativeInt(v) ? v : null;
}

/** "launch-path" carries the boolean true and nothing else. */
export function readLaunchPath(v: unknown): true | null {
  return v === true ? true : null;
}

export function readLaunchMessage(v: unknown): LaunchMessage | null {
  if (!isObj(v)) return null;
  switch (v.kind) {
    case 'listening':
    case 'handoff':
    case 'closeSplash':
    case 'splashClosed':
      return { kind: v.kind };
    case 'ready': {
      if (!isText(v.status)) return null;
      const t = v.target;
      if (t === null) return { kind: 'ready', status: v.status, target: null };
      if (isObj(t) && isNum(t.x) && isNum(t.y) && isNum(t.width) && isNum(t.height)) {
        return { kind: 'ready', status: v.status, target: { x: t.x, y: t.y, width: t.width, height: t.height } };
      }
      return null;
    }
    default:
      return null;
  }
}

// ---- Channel messages --------------------------------------------------------------------

export function isHookEvent(v: unknown): v is HookEvent {
  if (!isObj(v) || !isText(v.hook)) return false;
  return v.kind === 'started' || (v.kind === 'output' && isText(v.text)) || (v.kind === 'finished' && isNum(v.code));
}

export function isSquashProgress(v: unknown): v is SquashProgress {
  return isObj(v) && isNum(v.done) && isNum(v.total) && isText(v.commit) && textOrNull(v.aiFile);
}

export function isRepoPage(v: unknown): v is RepoPage {
  return isObj(v) && Array.isArray(v.repos) && isNum(v.loaded) && (v.total === null || isNum(v.total));
}

export function isScanEvent(v: unknown): v is ScanEvent {
  if (!isObj(v)) return false;
  if (v.kind === 'found') return isText(v.path);
  if (v.kind === 'unreadable') return isText(v.path) && (v.reason === 'noPermission' || v.reason === 'other');
  if (v.kind === 'progress') return isNum(v.folders) && isNum(v.repos);
  return false;
}

/** A byte array, a raw buffer, or a JSON array of integers 0 to 255, as bytes. */
export function readBytes(v: unknown): Uint8Array | null {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  if (Array.isArray(v) && v.every((b) => typeof b === 'number' && Number.isInteger(b) && b >= 0 && b <= 255)) {
    return Uint8Array.from(v as number[]);
  }
  return null;
}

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

/** `{code}` of a terminal's exit: a number or null; anything else is dropped. */
export function readExit(v: unknown): { code: number | null } | null {
  if (!isObj(v) || !('code' in v) || !(v.code === null || isNum(v.code))) return null;
  return { code: v.code };
}
