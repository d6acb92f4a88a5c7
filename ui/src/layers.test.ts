// The interface's import rule, read from the sources: each folder of src/ sits in a layer
// and imports only its own layer or those below it, no folders import each other in a
// circle, and no files do either. From the bottom: lib (pure helpers and the error model),
// api (the protocol and the shell bridge), model (stores and logic), kit (shared components
// and texts), the feature folders (every other folder), the screens, and the pages that
// start them. A type-only import counts like any other: it ties the two files together just
// the same, and the type it names belongs in the lower of them.

import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, posix, relative } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const LAYERS: Record<string, number> = { styles: 0, fonts: 0, lib: 0, api: 1, model: 2, kit: 3, screens: 5, pages: 6 };
const FEATURE = 4;
const LAYER_NAMES = ['lib', 'api', 'model', 'kit', 'feature', 'screen', 'page'];

/** Each source file (a path under src/, with '/') and the files it imports. */
export type ImportMap = ReadonlyMap<string, readonly string[]>;

const layerOf = (file: string) => LAYERS[file.split('/')[0]!] ?? (file.includes('/') ? FEATURE : LAYERS.lib!);
const folderOf = (file: string) => posix.dirname(file);

/** Every import that breaks the rule, in words; empty when the tree keeps it. */
export function importProblems(imports: ImportMap): string[] {
  const problems: string[] = [];
  const folders: Edges = new Map();
  const files: Edges = new Map();
  const add = (edges: Edges, a: string, b: string, via: string) => {
    if (!edges.has(a)) edges.set(a, new Map());
    if (!edges.get(a)!.has(b)) edges.get(a)!.set(b, via);
  };
  for (const [file, targets] of imports) {
    for (const target of targets) {
      const from = layerOf(file);
      const to = layerOf(target);
      if (to > from) problems.push(`${file} imports ${target}: a ${LAYER_NAMES[from]} may not import a ${LAYER_NAMES[to]}`);
      const via = `${file} -> ${target}`;
      add(files, file, target, via);
      const a = folderOf(file);
      const b = folderOf(target);
      if (a !== b) add(folders, a, b, via);
    }
  }
  for (const cycle of circles(folders)) problems.push(`folders import each other in a circle: ${cycle.join(', ')}`);
  for (const cycle of circles(files)) problems.push(`files import each other in a circle: ${cycle.join(', ')}`);
  return problems;
}

/** Who imports whom (folders or files), each step with the first import that makes it. */
type Edges = Map<string, Map<string, string>>;

/** Each circle once, as the imports that close it (strongly connected parts, Tarjan). */
function circles(edges: Edges): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  let next = 0;
  const visit = (v: string) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of edges.get(v)?.keys() ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!));
      }
    }
    if (low.get(v) !== index.get(v)) return;
    const part: string[] = [];
    for (let w = stack.pop()!; ; w = stack.pop()!) {
      onStack.delete(w);
      part.push(w);
      if (w === v) break;
    }
    if (part.length < 2) return;
    const members = new Set(part);
    found.push(part.flatMap((a) => [...edges.get(a)!].filter(([b]) => members.has(b)).map(([, via]) => via)).sort());
  };
  for (const v of [...edges.keys()].sort()) if (!index.has(v)) visit(v);
  return found;
}

const IMPORT = /(?:\bimport|\bexport)\s[^'"]*?\bfrom\s*['"]([^'"]+)['"]|\bimport\s*\(?\s*['"]([^'"]+)['"]|@import\s+['"]([^'"]+)['"]/g;
const ENDINGS = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

/** The imports of every script and style sheet under `root`, read from the files. */
export function readImports(root: string): Map<string, string[]> {
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/\.(tsx?|css)$/.test(name)) files.push(relative(root, path).split('\\').join('/'));
    }
  };
  walk(root);
  const known = new Set(files);
  const imports = new Map<string, string[]>();
  for (const file of files) {
    const targets: string[] = [];
    for (const m of readFileSync(join(root, file), 'utf8').matchAll(IMPORT)) {
      const spec = m[1] ?? m[2] ?? m[3]!;
      if (!spec.startsWith('.')) continue;
      const base = posix.normalize(posix.join(posix.dirname(file), spec));
      const target = ENDINGS.map((e) => base + e).find((c) => known.has(c));
      if (!target) throw new Error(`${file} imports ${spec}, which is no file under src/`);
      targets.push(target);
    }
    imports.set(file, targets);
  }
  return imports;
}

/**
 * Each call a view makes on the command client, as its line and text: a call whose callee
 * is a member of `api` or of a `.api` (`api.getDiff(...)`, `props.api[action](...)`,
 * `this.api.x(...)`), line breaks and `!`/`?.` included. Views hand the client to the model,
 * which calls it; passing `api` as an argument is no call.
 */
export function apiCalls(text: string): string[] {
  const source = ts.createSourceFile('view.tsx', text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const bare = (e: ts.Expression): ts.Expression => (ts.isNonNullExpression(e) || ts.isParenthesizedExpression(e) ? bare(e.expression) : e);
  const isClient = (e: ts.Expression) => {
    const b = bare(e);
    return (ts.isIdentifier(b) && b.text === 'api') || (ts.isPropertyAccessExpression(b) && b.name.text === 'api');
  };
  const found: string[] = [];
  const visit = (n: ts.Node) => {
    if (ts.isCallExpression(n)) {
      const callee = bare(n.expression);
      if ((ts.isPropertyAccessExpression(callee) || ts.isElementAccessExpression(callee)) && isClient(callee.expression)) {
        const line = source.getLineAndCharacterOfPosition(n.getStart(source)).line + 1;
        found.push(`${line}: ${callee.getText(source).replace(/\s+/g, '')}`);
      }
    }
    ts.forEachChild(n, visit);
  };
  visit(source);
  return found;
}

/**
 * The files that draw or serve drawing, which hand the client to the model: every component
 * file, and every script above the model (the kit, the feature folders, the screens and
 * the pages), so that a store kept beside its views calls through the model too. Tests are
 * none of them.
 */
export function viewFiles(files: Iterable<string>): string[] {
  return [...files].filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f) && (f.endsWith('.tsx') || layerOf(f) > LAYERS.model!));
}

/** Each call on the command client in the views under `root`, as file, line and text. */
export function viewCalls(root: string): string[] {
  return viewFiles(readImports(root).keys()).flatMap((f) => apiCalls(readFileSync(join(root, f), 'utf8')).map((c) => `${f}:${c}`));
}

describe('views and the back end', () => {
  it('no view under src/ calls the command client', () => {
    const root = dirname(import.meta.filename);
    const views = viewFiles(readImports(root).keys());
    expect(views.filter((f) => f.endsWith('.tsx')).length).toBeGreaterThan(80);
    expect(views.filter((f) => f.endsWith('.ts')).length).toBeGreaterThan(20);
    expect(viewCalls(root)).toEqual([]);
  });

  it('reads a script of a feature folder, a screen or the kit as a view, and the model and its tests as none', () => {
    const root = mkdtempSync(join(tmpdir(), 'vorn-views-'));
    try {
      // Written from parts, so that the reading of this very file finds no call in them.
      const call = (name: string) => `export function f(api: Api) {\n  return api.${name}('/r');\n}\n`;
      const planted: Record<string, string> = {
        'refs/refActions.ts': call('dropOptions'),
        'screens/repo/useRepoTab.ts': call('getStatus'),
        'kit/links.ts': call('openExternal'),
        'graph/GraphRow.tsx': call('getGraph'),
        'model/refs/dropOptions.ts': call('dropOptions'),
        'refs/refActions.test.ts': call('dropOptions'),
        'screens/app/appCommands.test.tsx': call('loadSettings'),
      };
      for (const [file, text] of Object.entries(planted)) {
        mkdirSync(join(root, dirname(file)), { recursive: true });
        writeFileSync(join(root, file), text);
      }
      expect(viewCalls(root).sort()).toEqual([
        'graph/GraphRow.tsx:2: api.getGraph',
        'kit/links.ts:2: api.openExternal',
        'refs/refActions.ts:2: api.dropOptions',
        'screens/repo/useRepoTab.ts:2: api.getStatus',
      ]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it.each([
    ['a member call', 'void api.stageFiles(path, paths);', ['2: api.stageFiles']],
    ['a call through the props', 'await props.api[action](props.path, req);', ['2: props.api[action]']],
    ['a call held by a class', 'this.api.getDiff(path, req);', ['2: this.api.getDiff']],
    ['a call split over lines', 'api\n    .initRepo(folder)\n    .then(done);', ['2: api.initRepo']],
    ['a call through a non-null client', 'p.api!.openExternal(url);', ['2: p.api!.openExternal']],
    ['the client handed to the model', 'void openLink(api, url); const l = new DiffLoader(p.api, path, req);', []],
    ['a call on a store named like the client', 'apiStore.load(); papi.x(); api2.x();', []],
  ])('finds %s', (_, call, expected) => {
    expect(apiCalls(`export function Pane(p: P) {\n  ${call}\n  return <div>api.load()</div>;\n}\n`)).toEqual(expected);
  });
});

describe('the import rule', () => {
  it('holds for every import under src/', () => {
    const imports = readImports(dirname(import.meta.filename));
    expect(imports.size).toBeGreaterThan(200);
    expect(importProblems(imports)).toEqual([]);
  });

  const tree = (...pairs: [string, string][]) => {
    const map = new Map<string, string[]>();
    for (const [a, b] of pairs) map.set(a, [...(map.get(a) ?? []), b]);
    return map;
  };
  const sound: [string, string][] = [
    ['screens/repo/RepoView.tsx', 'graph/GraphView.tsx'],
    ['graph/GraphView.tsx', 'kit/Icon.tsx'],
    ['graph/GraphView.tsx', 'model/graph/graphStore.ts'],
    ['model/graph/graphStore.ts', 'model/graph/lanes.ts'],
    ['details/CommitPanel.tsx', 'graph/GraphRow.tsx'],
    ['kit/commands.tsx', 'model/app/keys.ts'],
    ['model/graph/graphStore.ts', 'api/graph.ts'],
    ['api/client.ts', 'lib/error.ts'],
    ['pages/main.tsx', 'screens/app/AppRoot.tsx'],
  ];

  it('accepts imports down the layers and across features that do not circle', () => {
    expect(importProblems(tree(...sound))).toEqual([]);
  });

  it.each([
    ['a feature importing a screen', ['refs/RefsSidebar.tsx', 'screens/repo/RepoView.tsx'], 'a feature may not import a screen'],
    ['the model importing a view', ['model/graph/graphStore.ts', 'graph/GraphRow.tsx'], 'a model may not import a feature'],
    ['the model importing the kit', ['model/repo/lists.ts', 'kit/Icon.tsx'], 'a model may not import a kit'],
    ['the kit importing a feature', ['kit/SmallViews.tsx', 'graph/lanes.ts'], 'a kit may not import a feature'],
    ['the protocol importing a store', ['api/client.ts', 'model/store.ts'], 'a api may not import a model'],
    ['two features importing each other', ['graph/GraphRow.tsx', 'details/CommitPanel.tsx'], 'in a circle: details/CommitPanel.tsx -> graph/GraphRow.tsx, graph/GraphRow.tsx -> details/CommitPanel.tsx'],
    ['two model folders importing each other', ['model/graph/graphStore.ts', 'model/details/search.ts'], 'in a circle'],
    ['two files of a folder importing each other', ['model/graph/lanes.ts', 'model/graph/graphStore.ts'], 'files import each other in a circle: model/graph/graphStore.ts -> model/graph/lanes.ts, model/graph/lanes.ts -> model/graph/graphStore.ts'],
  ] as [string, [string, string], string][])('refuses %s', (_, planted, problem) => {
    const problems = importProblems(tree(...sound, ['model/details/search.ts', 'model/graph/lanes.ts'], planted));
    expect(problems).toEqual(expect.arrayContaining([expect.stringContaining(problem)]));
  });

  it('names each import of a circle of files inside one folder, and only those', () => {
    const problems = importProblems(
      tree(
        ...sound,
        ['screens/repo/useRepoGraph.ts', 'screens/repo/useRepoTab.ts'],
        ['screens/repo/useRepoFiles.ts', 'screens/repo/useRepoGraph.ts'],
        ['screens/repo/useRepoTab.ts', 'screens/repo/props.ts'],
        ['screens/repo/useRepoTab.ts', 'screens/repo/useRepoFiles.ts'],
      ),
    );
    expect(problems).toEqual([
      'files import each other in a circle: screens/repo/useRepoFiles.ts -> screens/repo/useRepoGraph.ts, screens/repo/useRepoGraph.ts -> screens/repo/useRepoTab.ts, screens/repo/useRepoTab.ts -> screens/repo/useRepoFiles.ts',
    ]);
  });

  it('counts a type-only import as it reads the files', () => {
    const root = mkdtempSync(join(tmpdir(), 'vorn-layers-'));
    try {
      mkdirSync(join(root, 'model/branches'), { recursive: true });
      // Written from parts, so that the reading of this very file finds no import in them.
      const line = (names: string, from: string) => `import ${names} from '${from}';\n`;
      writeFileSync(join(root, 'model/branches/model.ts'), line('{ TEXTS }', './texts') + "export type Scope = 'all';\n");
      writeFileSync(join(root, 'model/branches/texts.ts'), line('type { Scope }', './model') + 'export const TEXTS = {};\n');
      const imports = readImports(root);
      expect(imports.get('model/branches/texts.ts')).toEqual(['model/branches/model.ts']);
      expect(importProblems(imports)).toEqual(['files import each other in a circle: model/branches/model.ts -> model/branches/texts.ts, model/branches/texts.ts -> model/branches/model.ts']);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});
