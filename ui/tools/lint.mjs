// The hooks linter over src/, skipping the files it found clean before with the same text,
// the same configuration and the same packages. Its rules look at one file at a time, so a
// file's result depends on nothing else. ESLint's own cache keys files by their absolute
// path, which a fresh clone elsewhere never matches.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { ESLint } from 'eslint';
import { cacheFolder, replaceFile } from './cache_folder.mjs';

// The interface's folder; its tests name another.
const ui = resolve(process.argv[2] ?? join(import.meta.dirname, '..'));
const record = join(cacheFolder(), 'eslint-clean.json');

function sources(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

const sha = (text) => createHash('sha256').update(text).digest('hex');
const setup = sha([ESLint.version, process.version, readFileSync(join(ui, 'eslint.config.js')), readFileSync(join(ui, 'package-lock.json'))].join('\0'));
const keyOf = (file) => sha(`${setup}\0${relative(ui, file)}\0${sha(readFileSync(file))}`);

const eslint = new ESLint({ cwd: ui });
const files = [];
for (const file of sources(join(ui, 'src'))) if (!(await eslint.isPathIgnored(file))) files.push(file);

let known = new Set();
try {
  known = new Set(JSON.parse(readFileSync(record, 'utf8')));
} catch {
  // no record yet, or a damaged one: every file is linted
}
const keys = new Map(files.map((file) => [file, keyOf(file)]));
const todo = files.filter((file) => !known.has(keys.get(file)));
const results = todo.length > 0 ? await eslint.lintFiles(todo) : [];

const output = (await eslint.loadFormatter('stylish')).format(results);
if (output) process.stdout.write(`${output}\n`);

const flagged = new Set(results.filter((r) => r.messages.length > 0).map((r) => r.filePath));
replaceFile(record, JSON.stringify(files.filter((file) => !flagged.has(file)).map((file) => keys.get(file))));
process.exit(results.some((r) => r.errorCount > 0 || r.fatalErrorCount > 0) ? 1 : 0);
