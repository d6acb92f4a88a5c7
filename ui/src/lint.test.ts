// The hooks linter that `npm test` runs first (eslint.config.js), tried on planted sources:
// each fault must come out as an error of its rule, and a marked exception must pass, so
// that the rules cannot go off without a test failing.

import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const UI_ROOT = dirname(dirname(fileURLToPath(import.meta.url)));

async function findings(code: string, file: string): Promise<string[]> {
  const eslint = new ESLint({ cwd: UI_ROOT });
  const [result] = await eslint.lintText(code, { filePath: `${UI_ROOT}/${file}` });
  return result!.messages.map((m) => {
    const what = m.ruleId ?? (m.message.startsWith('Unused eslint-disable') ? 'unused-disable' : m.message);
    return `${m.severity === 2 ? 'error' : 'warning'} ${what}`;
  });
}

const CASES: { name: string; file: string; code: string; expected: string[] }[] = [
  {
    name: 'an effect that reads a prop its list leaves out',
    file: 'src/kit/Planted.tsx',
    code: `import { useEffect } from 'react';
export function Planted({ path }: { path: string }) {
  useEffect(() => { console.log(path); }, []);
  return <div>{path}</div>;
}`,
    expected: ['error react-hooks/exhaustive-deps'],
  },
  {
    name: 'a callback that closes over state its list leaves out',
    file: 'src/model/planted.ts',
    code: `import { useCallback, useState } from 'react';
export function usePlanted(): () => number {
  const [count] = useState(0);
  return useCallback(() => count + 1, []);
}`,
    expected: ['error react-hooks/exhaustive-deps'],
  },
  {
    name: 'a hook called under a condition',
    file: 'src/model/planted.ts',
    code: `import { useState } from 'react';
export function usePlanted(on: boolean): number {
  if (!on) return 0;
  const [count] = useState(1);
  return count;
}`,
    expected: ['error react-hooks/rules-of-hooks'],
  },
  {
    name: 'a marked exception',
    file: 'src/kit/Planted.tsx',
    code: `import { useEffect } from 'react';
export function Planted({ path }: { path: string }) {
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the first path only
  useEffect(() => { console.log(path); }, []);
  return <div>{path}</div>;
}`,
    expected: [],
  },
  {
    name: 'a mark that no longer silences anything',
    file: 'src/kit/Planted.tsx',
    code: `import { useEffect } from 'react';
export function Planted({ path }: { path: string }) {
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the first path only
  useEffect(() => { console.log(path); }, [path]);
  return <div>{path}</div>;
}`,
    expected: ['error unused-disable'],
  },
  {
    name: 'a sound hook',
    file: 'src/kit/Planted.tsx',
    code: `import { useEffect, useState } from 'react';
export function Planted({ path }: { path: string }) {
  const [seen, setSeen] = useState('');
  useEffect(() => { setSeen(path); }, [path]);
  return <div>{seen}</div>;
}`,
    expected: [],
  },
];

describe('the hooks linter', () => {
  it.each(CASES)('$name', async ({ code, file, expected }) => {
    expect(await findings(code, file)).toEqual(expected);
  });

  it('lints the sources of src/', async () => {
    const eslint = new ESLint({ cwd: UI_ROOT });
    expect(await eslint.isPathIgnored(`${UI_ROOT}/src/repo/CommitForm.tsx`)).toBe(false);
    const config = (await eslint.calculateConfigForFile(`${UI_ROOT}/src/repo/CommitForm.tsx`)) as { rules: Record<string, unknown> };
    expect(config.rules['react-hooks/rules-of-hooks']).toEqual([2]);
    expect(config.rules['react-hooks/exhaustive-deps']).toEqual([2]);
  });
});
