// What an update test needs around `vorn --headless`: a key pair and signatures made with
// Debian's minisign, release packages built here (their `vorn` a script that records its
// arguments), the versioned install layout the program runs from, and a loopback manifest
// server whose package can be held back part-way so a download is seen while it runs.

import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, vornExecutable } from './support';

function run(program: string, args: string[], cwd?: string): void {
  const r = spawnSync(program, args, { cwd, encoding: 'utf8', input: '' });
  if (r.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${r.stderr}${r.stdout}`);
}

/** A minisign key pair in a temporary folder; its texts base64'd, as the updater is configured and the manifest signs. */
export class SigningKey {
  private readonly dir = mkdtempSync(join(tmpdir(), 'vorn-e2e-minisign-'));

  constructor() {
    run('minisign', ['-G', '-W', '-p', join(this.dir, 'key.pub'), '-s', join(this.dir, 'key.sec')]);
  }

  /** The public key file's text in base64. */
  publicKey(): string {
    return readFileSync(join(this.dir, 'key.pub')).toString('base64');
  }

  /** The signature file of `data` in base64. */
  sign(data: Buffer): string {
    const file = join(this.dir, 'signed');
    writeFileSync(file, data);
    run('minisign', ['-S', '-s', join(this.dir, 'key.sec'), '-m', file, '-x', `${file}.minisig`]);
    return readFileSync(`${file}.minisig`).toString('base64');
  }

  remove(): void {
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/** A gzip'd ustar package of `version`: its folder with a `vorn` script that writes its arguments to $VORN_TEST_RECORD. */
export function releasePackage(version: string): Buffer {
  const dir = mkdtempSync(join(tmpdir(), 'vorn-e2e-package-'));
  try {
    mkdirSync(join(dir, version));
    writeFileSync(join(dir, version, 'vorn'), '#!/bin/sh\n# Records how it was started, for the test that restarted into it.\nprintf \'%s\\n\' "$@" > "$VORN_TEST_RECORD"\n');
    chmodSync(join(dir, version, 'vorn'), 0o755);
    writeFileSync(join(dir, version, 'README'), `release ${version}\n`);
    run('tar', ['--format=ustar', '--owner=0', '--group=0', '-czf', 'package.tar.gz', version], dir);
    return readFileSync(join(dir, 'package.tar.gz'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** The build's program copied into `root/versions/1.0.0/`, with `root/current` linked to it; answers the program's path. */
export function installLayout(root: string, version = '1.0.0'): string {
  const folder = join(root, 'versions', version);
  mkdirSync(folder, { recursive: true });
  copyFileSync(vornExecutable(), join(folder, 'vorn'));
  chmodSync(join(folder, 'vorn'), 0o755);
  copyFileSync(join(ROOT, 'build/vorn-shell.so'), join(folder, 'vorn-shell.so'));
  symlinkSync(`versions/${version}`, join(root, 'current'));
  return join(folder, 'vorn');
}

export interface Release {
  version: string;
  notes: string | null;
  package: Buffer;
  /** The signature the manifest carries, base64. */
  signature: string;
}

export interface ManifestServer {
  base: string;
  /** The variables that point the program at this server with this key and a first check after 300 ms. */
  env(key: SigningKey): NodeJS.ProcessEnv;
  serve(release: Release): void;
  /** Holds the next package download after half of it, until `release` is called; resolves once it is held. */
  holdNext(): { held: Promise<void>; release: () => void };
  close(): Promise<void>;
}

export async function startManifestServer(): Promise<ManifestServer> {
  let current: Release | null = null;
  let hold: { reached: () => void; wait: Promise<void> } | null = null;
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
    if (path === '/vorn/latest.json' && current) {
      const url = `${base}/package.tar.gz`;
      const body = JSON.stringify({
        version: current.version,
        notes: current.notes,
        pub_date: '2027-01-05T09:00:00Z',
        platforms: { 'linux-x86_64': { url, signature: current.signature }, 'linux-aarch64': { url, signature: current.signature } },
      });
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': String(Buffer.byteLength(body)) }).end(body);
      return;
    }
    if (path === '/package.tar.gz' && current) {
      const data = current.package;
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': String(data.length) });
      const held = hold;
      hold = null;
      if (!held) {
        res.end(data);
        return;
      }
      const half = Math.floor(data.length / 2);
      res.write(data.subarray(0, half), () => held.reached());
      void held.wait.then(() => res.end(data.subarray(half)));
      return;
    }
    res.writeHead(404, { 'Content-Length': '0' }).end();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    base,
    env: (key) => ({
      VORN_TEST_SERVICES: JSON.stringify({
        // GitHub's addresses are required beside the update's; nothing answers them.
        api: 'http://127.0.0.1:9',
        graphql: 'http://127.0.0.1:9/graphql',
        avatars: 'http://127.0.0.1:9',
        gravatar: 'http://127.0.0.1:9/avatar',
        updates: `${base}/vorn/latest.json`,
        updateKey: key.publicKey(),
        updateSchedule: { firstMs: 300 },
      }),
    }),
    serve: (release) => void (current = release),
    holdNext() {
      let reached!: () => void;
      let release!: () => void;
      const held = new Promise<void>((r) => (reached = r));
      const wait = new Promise<void>((r) => (release = r));
      hold = { reached, wait };
      return { held, release };
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
