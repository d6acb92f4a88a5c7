// Ref and branch names: checks, keys and the parts a branch label is drawn from.

export type BranchNameProblem = 'empty' | 'badChar' | 'badShape';

export function branchNameProblem(name: string): BranchNameProblem | null {
  if (name === '') return 'empty';
  if (/[\u0000-\u0020\u007f~^:?*[\\]/.test(name)) return 'badChar';
  if (
    name === '@' ||
    name === 'HEAD' ||
    name.startsWith('-') ||
    name.endsWith('.') ||
    name.includes('..') ||
    name.includes('@{') ||
    name.split('/').some((part) => part === '' || part.startsWith('.') || part.endsWith('.lock'))
  ) {
    return 'badShape';
  }
  return null;
}

const WORK_TYPES = ['feature', 'feat', 'fix', 'bugfix', 'hotfix', 'chore', 'docs', 'refactor', 'release', 'test', 'ci', 'perf', 'build', 'style'];

/** A leading work-type word with its dash ("fix-"), kept as written, or null. */
export function workTypePrefix(name: string): string | null {
  const dash = name.indexOf('-');
  if (dash <= 0 || dash === name.length - 1) return null;
  const word = name.slice(0, dash);
  return WORK_TYPES.includes(word.toLowerCase()) ? name.slice(0, dash + 1) : null;
}

/** The longest remote name the branch name starts with, followed by "/". */
export function remoteOf(name: string, remotes: readonly string[]): string | null {
  let best: string | null = null;
  for (const r of remotes) {
    if (name.startsWith(`${r}/`) && (best === null || r.length > best.length)) best = r;
  }
  return best;
}

export function splitRemoteBranch(name: string, remotes: readonly string[]): { remote: string; name: string } | null {
  const remote = remoteOf(name, remotes);
  return remote === null ? null : { remote, name: name.slice(remote.length + 1) };
}

export type RefKind = 'currentBranch' | 'local' | 'remote' | 'tag' | 'head' | 'worktreeHead' | 'stash';

export interface DisplayedRef {
  name: string;
  kind: RefKind;
  worktree?: string | null;
}

export function refKey(ref: DisplayedRef): string {
  switch (ref.kind) {
    case 'worktreeHead':
      return `worktree:${ref.worktree ?? ''}`;
    case 'currentBranch':
    case 'local':
      return `refs/heads/${ref.name}`;
    case 'remote':
      return `refs/remotes/${ref.name}`;
    case 'tag':
      return `refs/tags/${ref.name}`;
    default:
      return ref.name;
  }
}

export function shortRef(full: string): string {
  for (const prefix of ['refs/heads/', 'refs/remotes/', 'refs/tags/']) {
    if (full.startsWith(prefix)) return full.slice(prefix.length);
  }
  return full.slice(0, 7);
}

export interface BranchLabelParts {
  remote: string;
  remoteShown: boolean;
  prefix: string;
  rest: string;
}

export function branchLabelParts(ref: DisplayedRef, remotes: readonly string[]): BranchLabelParts {
  if (ref.kind !== 'local' && ref.kind !== 'currentBranch' && ref.kind !== 'remote') {
    return { remote: '', remoteShown: false, prefix: '', rest: ref.name };
  }
  let remote = '';
  let name = ref.name;
  if (ref.kind === 'remote') {
    const split = splitRemoteBranch(ref.name, remotes);
    if (split) {
      remote = split.remote;
      name = split.name;
    }
  }
  const slash = name.lastIndexOf('/');
  const prefix = slash >= 0 ? name.slice(0, slash + 1) : workTypePrefix(name) ?? '';
  return { remote, remoteShown: remote !== '' && remotes.length > 1, prefix, rest: name.slice(prefix.length) };
}

export interface RemoteBranchRecord {
  remote: string;
  name: string;
  target: string;
}

/** The commit of the remote branch named by an upstream text ("origin/main"), or null. */
export function upstreamTarget(refs: { remote: readonly RemoteBranchRecord[] } | null, upstream: string | null): string | null {
  if (!refs || !upstream) return null;
  return refs.remote.find((r) => `${r.remote}/${r.name}` === upstream)?.target ?? null;
}
