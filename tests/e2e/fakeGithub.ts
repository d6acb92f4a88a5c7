// A fake of GitHub's REST interface on 127.0.0.1, for the program's GitHub view: the
// signed-in user's repositories in pages of 100 (with the "last" link), organisations whose
// repositories single sign-on withholds (GitHub's partial-results header), and the user's
// organisations. A page can be held back until the test lets it go.

import { chmodSync, writeFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';

export interface FakeRepo {
  fullName: string;
  cloneUrl: string;
  ownerId: number;
  description?: string;
  sizeKb?: number;
}

const PER_PAGE = 100;

export class FakeGithub {
  repos: FakeRepo[] = [];
  /** Organisation ids whose repositories are withheld by single sign-on. */
  withheld = new Set<number>();
  orgs: { id: number; login: string }[] = [];
  /** Requests of repository pages, in arrival order ("page N"). */
  readonly asked: string[] = [];
  private readonly holds = new Map<number, Promise<void>>();
  private readonly answered = new Map<number, () => void>();
  private server: Server | null = null;
  base = '';

  constructor(private readonly token: string) {}

  async start(): Promise<void> {
    this.server = createServer((req, res) => void this.answer(req, res));
    await new Promise<void>((r) => this.server!.listen(0, '127.0.0.1', r));
    this.base = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  async stop(): Promise<void> {
    this.server?.closeAllConnections();
    await new Promise((r) => this.server?.close(r));
  }

  /** Holds page `page` back until `until` settles. */
  hold(page: number, until: Promise<unknown>): void {
    this.holds.set(page, until.then(() => undefined));
  }

  /** Settles once page `page` has been answered. */
  pageAnswered(page: number): Promise<void> {
    return new Promise((r) => this.answered.set(page, r));
  }

  private listed(): FakeRepo[] {
    return this.repos.filter((r) => !this.withheld.has(r.ownerId));
  }

  private async answer(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = new URL(req.url ?? '/', this.base);
    if (req.headers.authorization !== `Bearer ${this.token}`) {
      res.writeHead(401, { 'content-type': 'application/json' }).end('{"message":"Bad credentials"}');
      return;
    }
    if (url.pathname === '/user/orgs') {
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(this.orgs));
      return;
    }
    if (url.pathname !== '/user/repos') {
      res.writeHead(404).end('{}');
      return;
    }
    const page = Number(url.searchParams.get('page') ?? '1');
    this.asked.push(`page ${page}`);
    const all = this.listed();
    const last = Math.max(1, Math.ceil(all.length / PER_PAGE));
    const rows = all.slice((page - 1) * PER_PAGE, page * PER_PAGE).map((r, i) => {
      const [owner] = r.fullName.split('/');
      return {
        full_name: r.fullName,
        clone_url: r.cloneUrl,
        private: false,
        fork: false,
        archived: false,
        pushed_at: new Date(Date.UTC(2026, 0, 1) - ((page - 1) * PER_PAGE + i) * 3_600_000).toISOString().replace('.000', ''),
        description: r.description ?? null,
        owner: { login: owner, id: r.ownerId },
        size: r.sizeKb ?? 2048,
      };
    });
    const headers: Record<string, string> = { 'content-type': 'application/json' };
    if (last > 1) headers.link = `<${this.base}/user/repos?per_page=${PER_PAGE}&page=${Math.min(page + 1, last)}>; rel="next", <${this.base}/user/repos?per_page=${PER_PAGE}&page=${last}>; rel="last"`;
    if (this.withheld.size > 0) headers['x-github-sso'] = `partial-results; organizations=${[...this.withheld].join(',')}`;
    await this.holds.get(page);
    this.holds.delete(page);
    res.writeHead(200, headers).end(JSON.stringify(rows), () => {
      this.answered.get(page)?.();
      this.answered.delete(page);
    });
  }
}

/**
 * git's credential manager as far as the program can tell (named by its path: git's search
 * path comes from the login shell, not from the test): it answers nothing when prompts
 * are off (GCM_INTERACTIVE=never); asked interactively, it waits until the test lets it go,
 * then answers the token for octo; from then on it answers what `store` (git's approve) gave it.
 */
export function credentialManager(bin: string, state: string, token: string): void {
  const script = `#!/bin/sh
while IFS= read -r line; do [ -z "$line" ] && break; done
case "$1" in
get)
  if [ -f '${state}/stored' ]; then cat '${state}/stored'; exit 0; fi
  [ "$GCM_INTERACTIVE" = never ] && exit 0
  echo $$ > '${state}/waiting.pid'
  while [ ! -f '${state}/release' ]; do sleep 0.05; done
  rm -f '${state}/release'
  printf 'protocol=https\\nhost=github.com\\nusername=octo\\npassword=${token}\\n'
  ;;
store)
  printf 'username=octo\\npassword=${token}\\n' > '${state}/stored'
  ;;
esac
`;
  writeFileSync(join(bin, 'git-credential-manager'), script);
  chmodSync(join(bin, 'git-credential-manager'), 0o755);
}
