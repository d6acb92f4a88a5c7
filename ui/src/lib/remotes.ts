// Remote addresses: their identity, the hosted services the interface knows, and the
// checks of clone addresses and remote names.

import { KIND_SENTENCES } from './errorTexts';
import { branchNameProblem } from './refs';

const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//;
const SCP = /^(?:[^@/\\:]+@)?([^@/\\:]{2,}):(.*)$/;

function stripTail(s: string): string {
  return s.replace(/\/+$/, '').replace(/\.git$/i, '');
}

/** The identity of a remote address: host and path without scheme, user, port and ".git". */
export function remoteKey(url: string): string {
  const t = url.trim();
  const m = SCHEME.exec(t);
  if (m) {
    let rest = t.slice(m[0].length);
    const slash = rest.indexOf('/');
    let authority = slash < 0 ? rest : rest.slice(0, slash);
    const path = slash < 0 ? '' : rest.slice(slash);
    const at = authority.lastIndexOf('@');
    if (at >= 0) authority = authority.slice(at + 1);
    authority = authority.replace(/:\d+$/, '');
    rest = authority + path;
    return stripTail(rest);
  }
  const scp = SCP.exec(t);
  if (scp) return stripTail(`${scp[1]}/${scp[2]}`);
  return stripTail(t);
}

/** `remoteKey` with host and owner lower-cased. */
export function remoteKeyLower(url: string): string {
  const parts = remoteKey(url).split('/');
  for (let i = 0; i < Math.min(2, parts.length); i++) parts[i] = parts[i]!.toLowerCase();
  return parts.join('/');
}

export interface ParsedRemote {
  scheme: 'https' | 'ssh';
  host: string;
  path: string;
}

export function parseRemote(url: string): ParsedRemote | null {
  const t = url.trim();
  const m = SCHEME.exec(t);
  if (m) {
    const scheme = m[1]!.toLowerCase();
    if (scheme !== 'http' && scheme !== 'https' && scheme !== 'ssh') return null;
    const rest = t.slice(m[0].length);
    const slash = rest.indexOf('/');
    let authority = slash < 0 ? rest : rest.slice(0, slash);
    const at = authority.lastIndexOf('@');
    if (at >= 0) authority = authority.slice(at + 1);
    const host = authority.replace(/:\d*$/, '').toLowerCase();
    if (!host) return null;
    const path = stripTail((slash < 0 ? '' : rest.slice(slash)).replace(/^\/+/, ''));
    return { scheme: scheme === 'ssh' ? 'ssh' : 'https', host, path };
  }
  const scp = SCP.exec(t);
  if (scp && !scp[2]!.startsWith('//')) {
    return { scheme: 'ssh', host: scp[1]!.toLowerCase(), path: stripTail(scp[2]!.replace(/^\/+/, '')) };
  }
  return null;
}

const SIMPLE_HOSTS = new Set(['github.com', 'gitlab.com', 'bitbucket.org']);
const AZURE_WEB = 'dev.azure.com';
const AZURE_SSH = 'ssh.dev.azure.com';

interface AzureRepo {
  org: string;
  project: string;
  repo: string;
}

function azureRepo(remote: ParsedRemote): AzureRepo | null {
  const parts = remote.path.split('/');
  if (remote.host === AZURE_SSH && remote.scheme === 'ssh') {
    if (parts.length === 4 && parts[0] === 'v3' && parts.slice(1).every((p) => p !== '')) {
      return { org: parts[1]!, project: parts[2]!, repo: parts[3]! };
    }
    return null;
  }
  if (remote.host === AZURE_WEB && remote.scheme === 'https') {
    if (parts.length === 4 && parts[2] === '_git' && parts[0] && parts[1] && parts[3]) {
      return { org: parts[0], project: parts[1], repo: parts[3] };
    }
  }
  return null;
}

const azurePage = (a: AzureRepo) => `https://${AZURE_WEB}/${a.org}/${a.project}/_git/${a.repo}`;

/** The repository's web page at a hosted service the interface knows, else null. */
export function remoteWebPage(url: string): string | null {
  const r = parseRemote(url);
  if (!r) return null;
  if (SIMPLE_HOSTS.has(r.host)) return r.path ? `https://${r.host}/${r.path}` : null;
  const a = azureRepo(r);
  return a ? azurePage(a) : null;
}

/** The same repository's address in the other transport, for the services known. */
export function otherTransport(url: string): { to: 'ssh' | 'https'; url: string } | null {
  const r = parseRemote(url);
  if (!r) return null;
  if (SIMPLE_HOSTS.has(r.host)) {
    if (!r.path) return null;
    return r.scheme === 'https'
      ? { to: 'ssh', url: `git@${r.host}:${r.path}.git` }
      : { to: 'https', url: `https://${r.host}/${r.path}.git` };
  }
  const a = azureRepo(r);
  if (!a) return null;
  return r.scheme === 'https'
    ? { to: 'ssh', url: `git@${AZURE_SSH}:v3/${a.org}/${a.project}/${a.repo}` }
    : { to: 'https', url: azurePage(a) };
}

const CLONE_SCHEMES = new Set(['https', 'http', 'ssh', 'git', 'git+ssh', 'ssh+git', 'file']);

/** The trimmed text when git may clone from it, else null. */
export function cloneAddress(input: string): string | null {
  const t = input.trim();
  if (t === '' || t.startsWith('-') || /[\0\r\n]/.test(t)) return null;
  const schemeAt = t.indexOf('://');
  const helperAt = t.indexOf('::');
  if (helperAt >= 0 && (schemeAt < 0 || helperAt < schemeAt)) return null;
  if (schemeAt >= 0) {
    const scheme = t.slice(0, schemeAt).toLowerCase();
    const rest = t.slice(schemeAt + 3);
    const end = rest.search(/[/?#]/);
    const authority = end < 0 ? rest : rest.slice(0, end);
    const host = authority.slice(authority.lastIndexOf('@') + 1);
    return CLONE_SCHEMES.has(scheme) && !host.startsWith('-') ? t : null;
  }
  if (/^[/\\]/.test(t) || /^[A-Za-z]:[/\\]/.test(t)) return t;
  const colon = t.indexOf(':');
  if (colon <= 0) return null;
  const before = t.slice(0, colon);
  if (/[/\\]/.test(before) || before.length === 1) return null;
  const host = before.slice(before.lastIndexOf('@') + 1);
  return host.startsWith('-') ? null : t;
}

function remoteNameUnusable(name: string): boolean {
  return /[\u0080-\u009f]/.test(name) || branchNameProblem(`${name}/x`) !== null;
}

/** null for an empty name (nothing to submit yet), else the sentence of what is wrong, or null. */
export function remoteNameProblem(name: string, existing: readonly string[]): string | null {
  if (name === '') return null;
  if (remoteNameUnusable(name)) return KIND_SENTENCES.invalidRemoteName;
  if (existing.includes(name)) return KIND_SENTENCES.remoteExists;
  return null;
}

export function suggestRemoteName(existing: readonly string[]): string {
  if (!existing.includes('origin')) return 'origin';
  if (!existing.includes('upstream')) return 'upstream';
  return '';
}
