// A loopback HTTP remote for end-to-end tests: `git http-backend` behind Basic auth, so
// that a fetch from it asks for a sign-in and a wrong password is refused.

import { spawn } from 'node:child_process';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface GitHttpServer {
  /** The address of a repository under the served folder. */
  url(repo: string): string;
  /** Requests answered with 401. */
  refused(): number;
  close(): Promise<void>;
}

function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const parts: Buffer[] = [];
    req.on('data', (b: Buffer) => parts.push(b));
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', reject);
  });
}

/** Runs the CGI program and answers with its headers and body. */
async function serveCgi(root: string, req: IncomingMessage, res: ServerResponse): Promise<void> {
  const body = await readBody(req);
  const url = new URL(req.url ?? '/', 'http://127.0.0.1');
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    GIT_CONFIG_NOSYSTEM: '1',
    GIT_PROJECT_ROOT: root,
    GIT_HTTP_EXPORT_ALL: '1',
    REQUEST_METHOD: req.method ?? 'GET',
    PATH_INFO: url.pathname,
    QUERY_STRING: url.search.slice(1),
    CONTENT_TYPE: req.headers['content-type'] ?? '',
    CONTENT_LENGTH: String(body.length),
    REMOTE_USER: 'test',
    REMOTE_ADDR: '127.0.0.1',
    GATEWAY_INTERFACE: 'CGI/1.1',
    SERVER_PROTOCOL: 'HTTP/1.1',
  };
  if (req.headers['content-encoding']) env.HTTP_CONTENT_ENCODING = String(req.headers['content-encoding']);
  if (req.headers['git-protocol']) env.HTTP_GIT_PROTOCOL = String(req.headers['git-protocol']);
  const child = spawn('git', ['http-backend'], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const out: Buffer[] = [];
  child.stdout.on('data', (b: Buffer) => out.push(b));
  // The backend may end before it has read the whole body; what it answered, and how it
  // ended, tell the outcome, so a write into its closed input is no failure of the server.
  child.stdin.on('error', () => undefined);
  child.stdin.end(body);
  const code = await new Promise<number | null>((resolve) => child.on('close', resolve));
  const all = Buffer.concat(out);
  let split = all.indexOf('\r\n\r\n');
  let skip = 4;
  if (split < 0) {
    split = all.indexOf('\n\n');
    skip = 2;
  }
  if (code !== 0 || split < 0) {
    res.writeHead(500, { 'Content-Length': '0' }).end();
    return;
  }
  let status = 200;
  const headers: Record<string, string> = {};
  for (const line of all.subarray(0, split).toString('latin1').split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const name = line.slice(0, colon).trim();
    const value = line.slice(colon + 1).trim();
    if (name.toLowerCase() === 'status') status = Number.parseInt(value, 10);
    else headers[name] = value;
  }
  const content = all.subarray(split + skip);
  res.writeHead(status, { ...headers, 'Content-Length': String(content.length) }).end(content);
}

/** Serves the bare repositories under `root` to the one user with that password. */
export async function startGitHttpServer(root: string, user: string, password: string): Promise<GitHttpServer> {
  const expected = `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`;
  let refused = 0;
  const server: Server = createServer((req, res) => {
    if (req.headers.authorization !== expected) {
      refused++;
      req.resume();
      res.writeHead(401, { 'WWW-Authenticate': 'Basic realm="vorn-e2e"', 'Content-Length': '0' }).end();
      return;
    }
    serveCgi(root, req, res).catch(() => {
      if (!res.headersSent) res.writeHead(500, { 'Content-Length': '0' });
      res.end();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as AddressInfo).port;
  return {
    url: (repo) => `http://127.0.0.1:${port}/${repo}`,
    refused: () => refused,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
