// The linter and the type check keep what they found in the user's cache folder between
// runs (tools/lint.mjs, tools/typecheck.mjs). Each is tried on a small project of its own
// with a cache folder of its own: a kept result may spare work, never hide a fault.

import { spawnSync } from 'node:child_process';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';

const UI_ROOT = dirname(dirname(fileURLToPath(import.meta.url)));
const folders: string[] = [];

afterEach(() => {
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

/** A project folder beside a cache folder, both new; the project uses the interface's packages. */
function project(files: Record<string, string>): { root: string; cache: string } {
  const base = mkdtempSync(join(tmpdir(), 'vorn-check-cache-'));
  folders.push(base);
  const root = join(base, 'ui');
  mkdirSync(root);
  symlinkSync(join(UI_ROOT, 'node_modules'), join(root, 'node_modules'));
  copyFileSync(join(UI_ROOT, 'package-lock.json'), join(root, 'package-lock.json'));
  for (const [path, text] of Object.entries(files)) put(root, path, text);
  return { root, cache: join(base, 'cache') };
}

function put(root: string, path: string, text: string): void {
  mkdirSync(dirname(join(root, path)), { recursive: true });
  writeFileSync(join(root, path), text);
}

/** A copy of the project elsewhere, as a fresh clone is, with the same cache folder. */
function cloneOf(root: string): string {
  const base = mkdtempSync(join(tmpdir(), 'vorn-check-clone-'));
  folders.push(base);
  const copy = join(base, 'ui');
  cpSync(root, copy, { recursive: true, verbatimSymlinks: true });
  return copy;
}

function run(tool: string, root: string, cache: string): { status: number | null; output: string } {
  const r = spawnSync(process.execPath, [join(UI_ROOT, 'tools', tool), root], {
    env: { ...process.env, XDG_CACHE_HOME: cache },
    encoding: 'utf8',
  });
  return { status: r.status, output: r.stdout + r.stderr };
}

const lintConfig = (level: 'error' | 'off') => `import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
export default [{ files: ['src/**/*.{ts,tsx}'], languageOptions: { parser: tseslint.parser },
  plugins: { 'react-hooks': reactHooks }, rules: { 'react-hooks/rules-of-hooks': '${level}' } }];
`;
const clean = `import { useState } from 'react';
export function useCount(): number { const [n] = useState(0); return n; }
`;
const conditional = `import { useState } from 'react';
export function useCount(on: boolean): number { if (on) { useState(0); } return 0; }
`;

describe('the linter with what it found before', () => {
  it('lints again a file whose text changed, also in a clone elsewhere', () => {
    const { root, cache } = project({ 'eslint.config.js': lintConfig('error'), 'src/count.ts': clean });
    expect(run('lint.mjs', root, cache).status).toBe(0);
    const clone = cloneOf(root);
    put(clone, 'src/count.ts', conditional);
    const found = run('lint.mjs', clone, cache);
    expect(found.status).toBe(1);
    expect(found.output).toContain('react-hooks/rules-of-hooks');
    // A file with findings is never taken as clean on the next run.
    expect(run('lint.mjs', clone, cache).status).toBe(1);
  });

  it('lints again every file when the configuration changed', () => {
    const { root, cache } = project({ 'eslint.config.js': lintConfig('off'), 'src/count.ts': conditional });
    expect(run('lint.mjs', root, cache).status).toBe(0);
    put(root, 'eslint.config.js', lintConfig('error'));
    expect(run('lint.mjs', root, cache).status).toBe(1);
  });
});

const tsconfig = JSON.stringify({ compilerOptions: { strict: true, noEmit: true, types: [] }, include: ['src'] });

describe('the type check from its last state', () => {
  it('finds an error in a file that changed in a clone elsewhere', () => {
    const { root, cache } = project({
      'tsconfig.json': tsconfig,
      // b.ts uses what a.ts declares, so a change of a.ts alone makes the error in b.ts.
      'src/a.ts': 'interface Count { n: number }\n',
      'src/b.ts': 'const count: Count = { n: 1 };\nconsole.log(count);\n',
    });
    expect(run('typecheck.mjs', root, cache).status).toBe(0);
    const clone = cloneOf(root);
    put(clone, 'src/a.ts', 'interface Count { n: string }\n');
    const found = run('typecheck.mjs', clone, cache);
    expect(found.status).not.toBe(0);
    expect(found.output).toContain("src/b.ts(1,24): error TS2322: Type 'number' is not assignable to type 'string'.");
  });

  it('checks from nothing when the kept state is damaged', () => {
    const { root, cache } = project({ 'tsconfig.json': tsconfig, 'src/a.ts': 'export const a: number = 1;\n' });
    expect(run('typecheck.mjs', root, cache).status).toBe(0);
    writeFileSync(join(cache, 'vorn-ui', 'tsc.tsbuildinfo'), '{ damaged');
    put(root, 'src/a.ts', "export const a: number = 'one';\n");
    const found = run('typecheck.mjs', cloneOf(root), cache);
    expect(found.status).not.toBe(0);
    expect(found.output).toContain('error TS2322');
  });
});
