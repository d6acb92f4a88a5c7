// Components stay small enough to read: a screen draws, and what it decides lives in the
// model beside its store, where a test reaches it without a DOM. A component function is
// a function named with a capital letter in a .tsx file, or the function handed to
// forwardRef or memo; its length runs from its first line to its closing brace.

import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

export const MAX_COMPONENT_LINES = 400;

/** Each component function of a .tsx source: its name and how many lines it spans. */
export function componentLengths(text: string): { name: string; lines: number }[] {
  const source = ts.createSourceFile('component.tsx', text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const lineOf = (at: number) => source.getLineAndCharacterOfPosition(at).line;
  const found = new Map<ts.Node, string>();
  const isFunction = (n: ts.Node | undefined): n is ts.ArrowFunction | ts.FunctionExpression => !!n && (ts.isArrowFunction(n) || ts.isFunctionExpression(n));
  const wraps = (call: ts.CallExpression) => {
    const callee = call.expression;
    const name = ts.isIdentifier(callee) ? callee.text : ts.isPropertyAccessExpression(callee) ? callee.name.text : '';
    return name === 'forwardRef' || name === 'memo';
  };
  const capital = (name: string) => /^[A-Z]/.test(name);
  const visit = (n: ts.Node, named: string | null) => {
    if (ts.isFunctionDeclaration(n) && n.name && capital(n.name.text)) found.set(n, n.name.text);
    else if (ts.isFunctionExpression(n) && n.name && capital(n.name.text)) found.set(n, n.name.text);
    else if (ts.isVariableDeclaration(n) && ts.isIdentifier(n.name) && capital(n.name.text)) {
      if (isFunction(n.initializer)) found.set(n.initializer, n.name.text);
      named = n.name.text;
    } else if (ts.isCallExpression(n) && wraps(n) && isFunction(n.arguments[0])) {
      const inner = n.arguments[0];
      if (!found.has(inner)) found.set(inner, (ts.isFunctionExpression(inner) && inner.name?.text) || named || 'anonymous');
    }
    ts.forEachChild(n, (c) => visit(c, ts.isVariableDeclaration(n) || ts.isCallExpression(n) ? named : null));
  };
  visit(source, null);
  return [...found].map(([n, name]) => ({ name, lines: lineOf(n.end) - lineOf(n.getStart(source)) + 1 }));
}

/** Every component function longer than the limit, as "file: Name, n lines". */
export function longComponents(files: ReadonlyMap<string, string>): string[] {
  const out: string[] = [];
  for (const [file, text] of files) {
    for (const c of componentLengths(text)) if (c.lines > MAX_COMPONENT_LINES) out.push(`${file}: ${c.name}, ${c.lines} lines`);
  }
  return out;
}

function readViews(root: string): Map<string, string> {
  const files = new Map<string, string>();
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (name.endsWith('.tsx') && !name.endsWith('.test.tsx')) files.set(relative(root, path).split('\\').join('/'), readFileSync(path, 'utf8'));
    }
  };
  walk(root);
  return files;
}

describe('the length of a component', () => {
  it(`is at most ${MAX_COMPONENT_LINES} lines for every component under src/`, () => {
    const views = readViews(dirname(import.meta.filename));
    expect(views.size).toBeGreaterThan(80);
    expect(longComponents(views)).toEqual([]);
  });

  // A body of n lines between a first and a last line.
  const body = (n: number) => Array.from({ length: n }, (_, i) => `  const v${i} = ${i};\n`).join('');

  it.each([
    ['a function declaration', (n: number) => `export function Pane(p: { a: number }) {\n${body(n)}  return <div>{'}'}</div>;\n}\n`, 'Pane'],
    ['an arrow held by a capitalised name', (n: number) => `const Pane = (p: { a: number }) => {\n${body(n)}  return <div />;\n};\n`, 'Pane'],
    ['the function handed to forwardRef', (n: number) => `export const Pane = forwardRef<HTMLDivElement, P>((p, ref) => {\n${body(n)}  return <div ref={ref} />;\n});\n`, 'Pane'],
    ['a named function handed to memo', (n: number) => `export const Row = memo(function Row(p: P) {\n${body(n)}  return <div>it's {\`\${p.a}}\`}</div>;\n});\n`, 'Row'],
    ['a component inside another', (n: number) => `function Outer() {\n  function Inner() {\n${body(n)}    return null;\n  }\n  return <Inner />;\n}\n`, 'Inner'],
  ])('counts %s from its first line to its closing brace', (_, source, name) => {
    const at = (n: number) => componentLengths(source(n)).find((c) => c.name === name)?.lines;
    const overhead = at(0)!;
    expect(at(10)).toBe(overhead + 10);
    const named = (n: number) => longComponents(new Map([['x/Pane.tsx', source(n)]])).filter((line) => line.startsWith(`x/Pane.tsx: ${name},`));
    expect(named(MAX_COMPONENT_LINES - overhead)).toEqual([]);
    expect(named(MAX_COMPONENT_LINES - overhead + 1)).toEqual([`x/Pane.tsx: ${name}, ${MAX_COMPONENT_LINES + 1} lines`]);
  });

  it('leaves a long helper named in lower case alone', () => {
    const helper = `function rowsOf(n: number) {\n${body(MAX_COMPONENT_LINES + 5)}  return n;\n}\n`;
    expect(componentLengths(helper)).toEqual([]);
  });
});
