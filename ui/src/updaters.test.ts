// A state updater runs when React gets to it, which may be after the event that asked for it
// is over: by then the event's currentTarget is null (an image's onLoad read through it took
// the whole window down). A handler reads what it needs from its event first and hands the
// updater plain values; this test finds an updater that reads an event itself.

import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const EVENT_NAME = /^(e|ev|evt|event)$/;

/** Each updater (a function handed to a `set…` call) that reads an event of a handler around it, as "line: name". */
export function eventReadsInUpdaters(text: string): string[] {
  const source = ts.createSourceFile('view.tsx', text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const out: string[] = [];
  const isFunction = (n: ts.Node): n is ts.ArrowFunction | ts.FunctionExpression | ts.FunctionDeclaration | ts.MethodDeclaration =>
    ts.isArrowFunction(n) || ts.isFunctionExpression(n) || ts.isFunctionDeclaration(n) || ts.isMethodDeclaration(n);
  const handlerOf = (fn: ts.Node) => {
    const attr = fn.parent && ts.isJsxExpression(fn.parent) ? fn.parent.parent : undefined;
    if (!attr || !ts.isJsxAttribute(attr) || !/^on[A-Z]/.test(attr.name.getText(source))) return false;
    // A page element's handler gets an event; a component's callback gets whatever it passes.
    const element = attr.parent.parent;
    return (ts.isJsxOpeningElement(element) || ts.isJsxSelfClosingElement(element)) && /^[a-z]/.test(element.tagName.getText(source));
  };
  const visit = (n: ts.Node, events: ReadonlySet<string>) => {
    let inScope = events;
    if (isFunction(n)) {
      const names = n.parameters.filter((p) => ts.isIdentifier(p.name)).map((p) => (p.name as ts.Identifier).text);
      const next = new Set([...events].filter((e) => !names.includes(e)));
      for (const name of names) if (handlerOf(n) || EVENT_NAME.test(name)) next.add(name);
      inScope = next;
    }
    if (ts.isCallExpression(n)) {
      const callee = n.expression;
      const name = ts.isIdentifier(callee) ? callee.text : ts.isPropertyAccessExpression(callee) ? callee.name.text : '';
      const updater = n.arguments[0];
      if (/^set[A-Z]/.test(name) && updater && (ts.isArrowFunction(updater) || ts.isFunctionExpression(updater))) {
        const own = new Set(updater.parameters.map((p) => p.name.getText(source)));
        const look = (m: ts.Node) => {
          if (ts.isIdentifier(m) && inScope.has(m.text) && !own.has(m.text) && !(ts.isPropertyAccessExpression(m.parent) && m.parent.name === m))
            out.push(`${source.getLineAndCharacterOfPosition(m.getStart(source)).line + 1}: ${m.text}`);
          ts.forEachChild(m, look);
        };
        look(updater.body);
      }
    }
    ts.forEachChild(n, (c) => visit(c, inScope));
  };
  visit(source, new Set());
  return out;
}

function readSources(root: string): Map<string, string> {
  const files = new Map<string, string>();
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) files.set(relative(root, path).split('\\').join('/'), readFileSync(path, 'utf8'));
    }
  };
  walk(root);
  return files;
}

describe('state updaters and events', () => {
  it('no updater under src/ reads an event', () => {
    const sources = readSources(dirname(import.meta.filename));
    expect(sources.size).toBeGreaterThan(200);
    const found = [...sources].flatMap(([file, text]) => eventReadsInUpdaters(text).map((at) => `${file}:${at}`));
    expect(found).toEqual([]);
  });

  it.each([
    ['an image size read in the updater', `<img onLoad={(e) => setSize((n) => ({ ...n, w: e.currentTarget.naturalWidth }))} />`, ['1: e']],
    ['a handler parameter of another name', `<input onChange={(change) => setForm((f) => ({ ...f, a: change.target.value }))} />`, ['1: change']],
    ['a listener added by hand', `el.addEventListener('scroll', (ev) => setTop(() => ev.timeStamp));`, ['1: ev']],
    ['a value read before the updater', `<img onLoad={(e) => { const w = e.currentTarget.naturalWidth; setSize((n) => ({ ...n, w })); }} />`, []],
    ['an updater whose own parameter is named e', `<b onClick={() => setList((e) => [...e, 1])} />`, []],
    ["a component's callback", `<Section onAnswer={(a) => setAnswers((m) => new Map(m).set(sha, a))} />`, []],
    ['a plain value set from an event', `<input onChange={(e) => setText(e.target.value)} />`, []],
  ])('finds %s', (_, code, want) => {
    expect(eventReadsInUpdaters(code)).toEqual(want);
  });
});
