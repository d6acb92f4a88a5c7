// The two pages as the build makes them: the files of the asset table, and pages without
// inline scripts that load the right script and style sheets.

import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { build } from 'vite';

const uiDir = resolve(import.meta.dirname, '../..');
let out = '';

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'vorn-ui-build-'));
  await build({ root: uiDir, configFile: join(uiDir, 'vite.config.ts'), logLevel: 'silent', build: { outDir: out, emptyOutDir: true } });
}, 60_000);

afterAll(() => {
  if (out) rmSync(out, { recursive: true, force: true });
});

const page = (name: string) => readFileSync(join(out, name), 'utf8');
const tags = (html: string, tag: string) => [...html.matchAll(new RegExp(`<${tag}\\b[^>]*>`, 'g'))].map((m) => m[0]);

describe('the built pages', () => {
  it('make the sixteen files of the asset table', () => {
    const files = readdirSync(join(out, 'assets'));
    const count = (re: RegExp) => files.filter((f) => re.test(f)).length;
    expect(readdirSync(out).sort()).toEqual(['assets', 'index.html', 'splash.html']);
    expect(count(/^main-[\w-]+\.js$/)).toBe(1);
    expect(count(/^app-[\w-]+\.js$/)).toBe(1);
    expect(count(/^splash-[\w-]+\.js$/)).toBe(1);
    expect(count(/^emulator-[\w-]+\.js$/)).toBe(1);
    expect(count(/^app-[\w-]+\.css$/)).toBe(1);
    expect(count(/^main-[\w-]+\.css$/)).toBe(1);
    expect(files.filter((f) => f.endsWith('.woff2')).sort().map((f) => f.replace(/-[\w-]{8}\.woff2$/, ''))).toEqual([
      'inter-latin-ext-wght-italic',
      'inter-latin-ext-wght-normal',
      'inter-latin-wght-italic',
      'inter-latin-wght-normal',
      'jetbrains-mono-latin-ext-wght-italic',
      'jetbrains-mono-latin-ext-wght-normal',
      'jetbrains-mono-latin-wght-italic',
      'jetbrains-mono-latin-wght-normal',
    ]);
    expect(files).toHaveLength(14);
  });

  it('carry no inline script', () => {
    for (const name of ['index.html', 'splash.html']) {
      const scripts = tags(page(name), 'script');
      expect(scripts).toHaveLength(1);
      expect(scripts[0]).toMatch(/type="module"/);
      expect(scripts[0]).toMatch(/src="\/assets\/[\w-]+\.js"/);
      expect(page(name)).not.toMatch(/<script\b[^>]*>[^<]+<\/script>/);
    }
  });

  it('give the main page its script, the shared preload and both style sheets', () => {
    const html = page('index.html');
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(html).toContain('<meta name="color-scheme" content="light dark" />');
    expect(html).toContain('<title>Vorn</title>');
    expect(tags(html, 'script')[0]).toMatch(/\/assets\/main-/);
    expect(tags(html, 'link').filter((l) => l.includes('modulepreload'))[0]).toMatch(/\/assets\/app-[\w-]+\.js/);
    // The terminal emulator's script loads with the first terminal, never with the page.
    expect(html).not.toContain('/assets/emulator-');
    const sheets = tags(html, 'link').filter((l) => l.includes('stylesheet'));
    expect(sheets.map((l) => /\/assets\/(\w+)-/.exec(l)![1])).toEqual(['app', 'main']);
    expect(html).toContain('<div id="root"></div>');
  });

  it('give the splash page the splash script, the transparent class and only the shared sheet', () => {
    const html = page('splash.html');
    expect(html).toMatch(/<html lang="en" class="vorn-splash">/);
    expect(tags(html, 'script')[0]).toMatch(/\/assets\/splash-/);
    const sheets = tags(html, 'link').filter((l) => l.includes('stylesheet'));
    expect(sheets).toHaveLength(1);
    expect(sheets[0]).toMatch(/\/assets\/app-/);
  });

  it('register the fonts under the program\'s names with block display and keep the tokens', () => {
    const css = readFileSync(join(out, 'assets', readdirSync(join(out, 'assets')).find((f) => /^app-.*\.css$/.test(f))!), 'utf8');
    const faces = [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map((m) => m[1]!);
    expect(faces).toHaveLength(8);
    expect(faces.filter((f) => /font-family:\s*"?'?Vorn Inter/.test(f))).toHaveLength(4);
    expect(faces.filter((f) => /font-family:\s*"?'?Vorn JetBrains Mono/.test(f))).toHaveLength(4);
    for (const f of faces) expect(f).toMatch(/font-display:\s*block/);
    expect(css).toMatch(/--background:\s*215 15% 14%/);
    expect(css).toMatch(/\.vorn-splash/);
    expect(css).not.toMatch(/url\(data:/);
  });
});
