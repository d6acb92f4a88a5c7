// The window's dialogs against `vorn --headless`: opening and creating repositories,
// clones from a URL, adding repositories from a folder, the settings page, the switcher,
// what's new and dragging tabs; outcomes checked on disk.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { APP_FOLDER, NO_GITHUB, ROOT, git, makeRepo, openMainWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless, type Launch } from './support';

/** Screenshots of the dialogs, light and dark. */
const SHOTS = join(ROOT, 'build/e2e-artifacts/dialogs');

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  mkdirSync(SHOTS, { recursive: true });
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-dialogs-'));
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

const readJson = <T>(vorn: Headless, file: string): T => JSON.parse(readFileSync(join(vorn.home, 'config', APP_FOLDER, file), 'utf8')) as T;
const libraryPaths = (vorn: Headless) => {
  try {
    const lib = readJson<{ entries?: { path: string }[]; repos?: { path: string }[] }>(vorn, 'library.json');
    return (lib.entries ?? lib.repos ?? []).map((e) => e.path).sort();
  } catch {
    return [];
  }
};
const settings = (vorn: Headless) => readJson<Record<string, unknown> & { preferences: Record<string, unknown> }>(vorn, 'settings.json');
const tabPaths = (page: Page) => page.$$eval('[role="tablist"] [data-tab-path]', (tabs) => tabs.map((t) => t.getAttribute('data-tab-path')));
const pick = (vorn: Headless, ...answers: string[]) => writeFileSync(vorn.picks, answers.map((a) => `${JSON.stringify(a)}\n`).join(''));
const dialog = '[role="dialog"][aria-label="Repository"]';

/** "Clone…" opens the GitHub view; the URL view is one rail item away. */
async function openUrlView(page: Page): Promise<void> {
  await page.keyboard.press('Control+Shift+o');
  await page.waitForSelector(dialog);
  await page.click(`${dialog} [role="tab"]:has-text("Clone from URL")`);
  await page.waitForSelector(`${dialog} input[placeholder^="https://"]`);
}

async function shoot(page: Page, name: string): Promise<void> {
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate((dark) => document.documentElement.classList.toggle('dark', dark), scheme === 'dark');
    await page.screenshot({ path: join(SHOTS, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.evaluate(() => document.documentElement.classList.remove('dark'));
}

describe('opening, creating and cloning repositories', () => {
  let vorn: Headless;
  let page: Page;
  let source: string;
  let fifo: string;
  const launch: Launch = { first: true };
  // Opening the pipe for writing waits, off the event loop, until the hook reads it.
  const release = () => writeFile(fifo, 'go\n');

  beforeAll(async () => {
    source = makeRepo(root, 'source');
    git(source, 'commit', '-q', '--allow-empty', '-m', 'second');
    // git runs this in place of pack-objects when serving the clone: it counts and packs,
    // then holds the pack back until the test writes to the pipe.
    fifo = join(root, 'release');
    spawnSync('mkfifo', [fifo]);
    const hook = join(root, 'slow-pack');
    writeFileSync(hook, `#!/bin/sh\nout=$(mktemp)\n"$@" > "$out"\ncat "${fifo}" > /dev/null\ncat "$out"\nrm -f "$out"\n`);
    chmodSync(hook, 0o755);
    vorn = await startHeadless({
      env: () => NO_GITHUB,
      prepare: (home, config) => {
        writeFileSync(join(home, '.gitconfig'), `[uploadpack]\n\tpackObjectsHook = ${hook}\n[user]\n\tname = T\n\temail = t@x\n`);
        writeFileSync(join(config, 'settings.json'), JSON.stringify({ lastSeenVersion: projectVersion() }));
      },
    });
    page = await openMainWindow(browser, vorn, launch);
    await page.waitForSelector('[data-testid="start-page"]');
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('Ctrl+O opens a repository in a tab and the library', async () => {
    const repo = makeRepo(root, 'picked');
    pick(vorn, repo);
    await page.keyboard.press('Control+o');
    await expect.poll(() => tabPaths(page)).toEqual([repo]);
    await expect.poll(() => libraryPaths(vorn)).toEqual([repo]);
  });

  it('a plain folder offers to create a repository there, which git then finds, and opens it', async () => {
    const plain = join(root, 'plain');
    mkdirSync(plain);
    pick(vorn, plain);
    await page.keyboard.press('Control+o');
    await page.waitForSelector(dialog);
    await expect.poll(() => page.textContent(dialog)).toContain("plain isn't a git repository yet, so Vorn couldn't open it. Create one here, or choose another folder.");
    await shoot(page, 'init');
    await page.click(`${dialog} button:has-text("Create repository")`);
    await page.waitForSelector(`${dialog} :text("plain is a repository now.")`);
    expect(git(plain, 'rev-parse', '--is-inside-work-tree').trim()).toBe('true');
    await page.click(`${dialog} .vorn-footer-bar button:has-text("Open")`);
    await page.waitForSelector(dialog, { state: 'detached' });
    await expect.poll(() => tabPaths(page)).toContain(plain);
  });

  it('clones a file:// URL with progress, opens it, and offers another name when the folder exists', async () => {
    await openUrlView(page);
    const url = `file://${source}`;
    await page.fill(`${dialog} input[placeholder^="https://"]`, url);
    await page.press(`${dialog} input[placeholder^="https://"]`, 'Enter');
    // The pack is held back: the row shows the phase and its percentage meanwhile.
    const status = page.locator(`${dialog} .vorn-clone-status`).first();
    await expect.poll(() => status.textContent()).toMatch(/^(Preparing|Receiving objects|Resolving deltas|Checking out files) · \d+%$/);
    await shoot(page, 'url-view');
    await release();
    await page.waitForSelector(`${dialog} :text("source is cloned.")`);
    const clone = join(vorn.home, 'source');
    await page.click(`${dialog} .vorn-footer-bar button:has-text("Open")`);
    await page.waitForSelector(dialog, { state: 'detached' });
    await expect.poll(() => tabPaths(page)).toContain(clone);
    expect(git(clone, 'rev-parse', 'HEAD')).toBe(git(source, 'rev-parse', 'HEAD'));
    await expect.poll(() => settings(vorn).cloneParent).toBe(vorn.home);

    // The same URL again: the folder is taken; the fix clones beside it.
    await openUrlView(page);
    await page.fill(`${dialog} input[placeholder^="https://"]`, url);
    await page.press(`${dialog} input[placeholder^="https://"]`, 'Enter');
    await page.waitForSelector(`${dialog} :text("~/source already exists and has files in it. Pick another name or folder.")`);
    await page.click(`${dialog} button:has-text("Use source-2")`);
    await release();
    await page.waitForSelector(`${dialog} :text("source-2 is cloned.")`);
    expect(git(join(vorn.home, 'source-2'), 'rev-parse', 'HEAD')).toBe(git(source, 'rev-parse', 'HEAD'));
    await page.keyboard.press('Escape');
    await page.waitForSelector(dialog, { state: 'detached' });
    expect(existsSync(join(vorn.home, 'source-2', '.git'))).toBe(true);
  });

  it('lists a failed clone in the library with its failure and Retry, not as a new repository', async () => {
    await openUrlView(page);
    await page.fill(`${dialog} input[placeholder^="https://"]`, `file://${join(root, 'nowhere')}`);
    await page.press(`${dialog} input[placeholder^="https://"]`, 'Enter');
    const sentence = "That repository doesn't exist, or you don't have access to it.";
    const short = 'Not found or no access';
    await page.locator(dialog).getByText(sentence).waitFor();
    // The failed clone gives its URL back to the field; only then is there a typed URL
    // for Escape to ask about.
    await expect.poll(() => page.inputValue(`${dialog} input[placeholder^="https://"]`)).toBe(`file://${join(root, 'nowhere')}`);
    await page.keyboard.press('Escape');
    await page.click('[role="alertdialog"][aria-label="Discard changes?"] button:has-text("Discard")');
    await page.waitForSelector(dialog, { state: 'detached' });

    await page.keyboard.press('Control+t');
    await page.waitForSelector('[data-testid="start-page"]');
    const path = join(vorn.home, 'nowhere');
    const row = page.locator(`.vorn-lib-row[data-path="${path}"]`);
    await expect.poll(() => row.getAttribute('aria-label')).toBe(`nowhere, ${short}, Retry`);
    expect(await row.locator('.vorn-lib-branch [title]').getAttribute('title')).toBe(sentence);
    expect(await row.locator('.vorn-badge').count()).toBe(0);
    await shoot(page, 'library-failed-clone');

    // Retry clones again: the library records the new attempt, which fails the same way.
    const attempt = () => readJson<{ entries: { path: string; cloning: { id: number } | null }[] }>(vorn, 'library.json').entries.find((e) => e.path === path)?.cloning?.id;
    const first = attempt();
    expect(first).toBeDefined();
    await row.locator('.vorn-lib-opened').getByRole('button', { name: 'Retry' }).click();
    await expect.poll(attempt).not.toBe(first);
    await expect.poll(() => row.getAttribute('aria-label')).toBe(`nowhere, ${short}, Retry`);
  });

  it('asks before Escape throws away a typed URL', async () => {
    await openUrlView(page);
    await page.fill(`${dialog} input[placeholder^="https://"]`, 'https://example.invalid/o/r.git');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[role="alertdialog"][aria-label="Discard changes?"]');
    await page.click('[role="alertdialog"] button:has-text("Discard")');
    await page.waitForSelector(dialog, { state: 'detached' });
  });
});

/** A "library.json" that holds the given repositories, the later ones opened more recently. */
function writeLibrary(config: string, paths: string[]): void {
  const entries = paths.map((path, i) => ({ path, lastOpened: `2026-0${i + 1}-01T00:00:00Z`, addedBy: 'opened', addedAt: '2026-01-01T00:00:00Z' }));
  writeFileSync(join(config, 'library.json'), JSON.stringify({ version: 1, entries }));
}

describe('where the shell shows no folder picker', () => {
  let vorn: Headless;
  let page: Page;
  const launch: Launch = { first: true };
  const ask = '[role="dialog"][aria-labelledby="vorn-path-dialog-title"]';
  const pathField = (scope: string) => `${scope} input[aria-label="Folder path"]`;

  beforeAll(async () => {
    // A page in a browser: no answers file, so the pickers say there is no picker.
    vorn = await startHeadless({ env: () => ({ ...NO_GITHUB, VORN_HEADLESS_PICKS: undefined }) });
    page = await openMainWindow(browser, vorn, launch);
    await page.waitForSelector('[data-testid="start-page"]');
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('"Open from disk…" asks for the folder\'s path, checks it, and opens the repository', async () => {
    const repo = makeRepo(root, 'typed');
    const file = join(root, 'typed-file');
    writeFileSync(file, 'not a folder\n');
    await page.keyboard.press('Control+o');
    await page.waitForSelector(ask);
    await page.fill(pathField(ask), file);
    await page.press(pathField(ask), 'Enter');
    await page.waitForSelector(`${ask} [role="alert"]:has-text("There is no folder at this path.")`);
    await shoot(page, 'open-typed-path');
    await page.fill(pathField(ask), repo);
    await page.press(pathField(ask), 'Enter');
    await page.waitForSelector(ask, { state: 'detached' });
    await expect.poll(() => tabPaths(page)).toEqual([repo]);
  });

  it('the init view and the clone destination take a typed folder, under the dialog\'s "Repository" header', async () => {
    const plain = join(root, 'typed-plain');
    mkdirSync(plain);
    await page.keyboard.press('Control+Shift+o');
    await page.waitForSelector(dialog);
    expect(await page.textContent(`${dialog} header h2`)).toBe('Repository');
    await page.click(`${dialog} [role="tab"]:has-text("New repository")`);
    await page.click(`${dialog} button:has-text("Choose…")`);
    await page.fill(pathField(dialog), plain);
    await page.press(pathField(dialog), 'Enter');
    await page.waitForSelector(`${dialog} :text("Not a repository yet")`);
    await page.click(`${dialog} button:has-text("Create repository")`);
    await page.waitForSelector(`${dialog} :text("typed-plain is a repository now.")`);
    expect(git(plain, 'rev-parse', '--is-inside-work-tree').trim()).toBe('true');

    const parent = join(root, 'typed-parent');
    mkdirSync(parent);
    await page.click(`${dialog} [role="tab"]:has-text("Clone from URL")`);
    await page.click(`${dialog} button[aria-label="Change folder"]`);
    await page.fill(pathField(dialog), `${parent}/`);
    await page.press(pathField(dialog), 'Enter');
    await expect.poll(() => page.getAttribute(`${dialog} button[aria-label="Change folder"]`, 'title')).toBe(parent);
    await shoot(page, 'typed-clone-destination');
  });
});

describe('the switcher', () => {
  let vorn: Headless;
  let page: Page;
  /** The repository whose graph has the focus, or what has it instead. */
  const focusedGraph = () =>
    page.evaluate(() => {
      const at = document.activeElement;
      return at?.getAttribute('aria-label') === 'Commits' ? at.closest('.vorn-repo-layer')?.getAttribute('data-path') : `${at?.tagName} ${at?.className}`;
    });
  let repos: { manager: string; other: string; grouped: string };

  beforeAll(async () => {
    const base = join(root, 'switch');
    repos = { manager: makeRepo(base, 'git_manager'), other: makeRepo(base, 'other'), grouped: makeRepo(base, 'only-grouped') };
    vorn = await startHeadless({
      prepare: (_home, config) => {
        writeLibrary(config, [repos.manager, repos.other]);
        const groups = [{ id: 'g1', name: 'Work', color: null, parent: null, repos: [repos.grouped], profile: null }];
        writeFileSync(join(config, 'settings.json'), JSON.stringify({ lastSeenVersion: projectVersion(), openTabs: [repos.other], lastOpenRepo: repos.other, groups }));
      },
    });
    page = await openMainWindow(browser, vorn, { first: true });
    await page.waitForSelector(`[role="tablist"] [data-tab-path="${repos.other}"]`);
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('opens the best match with Enter, and a group-only repository behind with Shift+Enter', async () => {
    const switcher = '[role="dialog"][aria-label="Switch repository"]';
    await page.keyboard.press('Control+p');
    await page.waitForSelector(switcher);
    await page.keyboard.type('manag');
    await expect.poll(() => page.textContent(`${switcher} .vorn-switcher-count`)).toBe('1 of 2');
    await shoot(page, 'switcher');
    await page.keyboard.press('Enter');
    await page.waitForSelector(switcher, { state: 'detached' });
    await expect.poll(() => page.getAttribute('[role="tablist"] [aria-selected="true"]', 'data-tab-path')).toBe(repos.manager);
    // The focus goes to the picked repository's graph once it was read, not to its tab.
    await expect.poll(focusedGraph).toBe(repos.manager);

    await page.keyboard.press('Control+p');
    await page.waitForSelector(switcher);
    await page.keyboard.type('only');
    await page.keyboard.press('Shift+Enter');
    await page.waitForSelector(switcher, { state: 'detached' });
    await expect.poll(() => settings(vorn).openTabs).toEqual([repos.other, repos.manager, repos.grouped]);
    expect(settings(vorn).lastOpenRepo).toBe(repos.manager);

    // A tab already open and read takes the focus into its graph at once.
    await page.keyboard.press('Control+p');
    await page.waitForSelector(switcher);
    await page.keyboard.type('other');
    await page.keyboard.press('Enter');
    await page.waitForSelector(switcher, { state: 'detached' });
    await expect.poll(focusedGraph).toBe(repos.other);
  });

});

describe('the settings page', () => {
  let vorn: Headless;
  let page: Page;
  const isDark = () => page.evaluate(() => document.documentElement.classList.contains('dark'));

  beforeAll(async () => {
    // A first start: no settings file at all.
    vorn = await startHeadless();
    page = await openMainWindow(browser, vorn, { first: true });
    await page.waitForSelector('[data-testid="start-page"]');
    await page.keyboard.press('Control+Comma');
    await page.waitForSelector('[data-testid="settings-page"]');
  });

  it("shows no what's new on a first start, but stores the version", async () => {
    await expect.poll(() => settings(vorn).lastSeenVersion).toBe(projectVersion());
    await expect.poll(() => page.$(`[role="dialog"][aria-label^="What's new"]`)).toBeNull();
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('writes the theme and the text size at once', async () => {
    await page.click('[role="radio"]:has-text("Dark")');
    await page.click('button[aria-label="Larger text"]');
    await expect.poll(() => settings(vorn).preferences).toMatchObject({ theme: 'dark', zoom: 105 });
    await expect.poll(() => isDark()).toBe(true);
    await expect.poll(() => page.textContent('[data-testid="settings-page"]')).toContain("System follows your system's light or dark mode.");
    await page.click('button[aria-label="Smaller text"]');
    await expect.poll(() => settings(vorn).preferences.zoom).toBe(100);
    await shoot(page, 'appearance');
  });

  it('binds a free chord, and takes a used one by Replace', async () => {
    await page.click('[role="radio"]:has-text("Light")');
    await expect.poll(isDark).toBe(false);
    await page.click('[role="tab"]:has-text("Keyboard")');
    await page.click('button[aria-label="Change shortcut for Theme: Dark, now None"]');
    const dialogSel = '[role="dialog"][aria-label="Change shortcut for Theme: Dark"]';
    await page.waitForSelector(dialogSel);
    await page.keyboard.press('Control+Shift+Y');
    await expect.poll(() => page.textContent(`${dialogSel} [role="status"]`)).toBe('Free. Nothing else uses Ctrl+Shift+Y.');
    await page.keyboard.press('Enter');
    await page.waitForSelector(dialogSel, { state: 'detached' });
    await expect.poll(() => settings(vorn).preferences.keybindings).toEqual({ 'view.themeDark': 'Mod+Shift+Y' });
    await page.keyboard.press('Control+Shift+Y');
    await expect.poll(isDark).toBe(true);

    // The table's row lines meet across every column, the actions column too.
    const bottoms = await page.$$eval('.vorn-keys-table tr[data-command]', (rows) =>
      rows.slice(0, 20).map((r) => [...r.children].map((td) => Math.round(td.getBoundingClientRect().bottom))),
    );
    expect(bottoms.length).toBeGreaterThan(5);
    for (const row of bottoms) expect(new Set(row).size).toBe(1);
    // A command with a shortcut: "Remove shortcut" on one line like its neighbours, the recorded keys large.
    await page.click('button[aria-label^="Change shortcut for Theme: Dark, now"]');
    await page.waitForSelector(dialogSel);
    await page.keyboard.press('Control+Shift+Y');
    await page.waitForSelector(`${dialogSel} .vorn-capture-area kbd`);
    const heights = await page.$$eval(`${dialogSel} footer .vorn-button`, (buttons) => buttons.map((b) => Math.round(b.getBoundingClientRect().height)));
    expect(heights.length).toBe(3);
    expect(new Set(heights).size).toBe(1);
    const capSize = await page.$eval(`${dialogSel} .vorn-capture-area kbd`, (k) => parseFloat(getComputedStyle(k).fontSize));
    expect(capSize).toBeGreaterThanOrEqual(18);
    await shoot(page, 'shortcut-dialog');
    // Cleared again, nothing is lost: Escape closes without asking.
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Escape');
    await page.waitForSelector(dialogSel, { state: 'detached' });

    await page.click('button[aria-label="Change shortcut for Theme: Light, now None"]');
    await page.waitForSelector('[role="dialog"][aria-label="Change shortcut for Theme: Light"]');
    await page.keyboard.press('Control+p');
    await expect.poll(() => page.textContent('[role="dialog"][aria-label="Change shortcut for Theme: Light"] [role="status"]')).toContain(
      'Used by Switch Repository…. Replace takes it from Switch Repository…, which is left without a shortcut.',
    );
    await shoot(page, 'keyboard');
    await page.click('button:has-text("Replace")');
    await expect.poll(() => settings(vorn).preferences.keybindings).toEqual({ 'view.themeDark': 'Mod+Shift+Y', 'view.themeLight': 'Mod+P', 'app.switcher': null });
    await page.keyboard.press('Control+p');
    await expect.poll(isDark).toBe(false);
    await expect.poll(() => page.$('[role="dialog"][aria-label="Switch repository"]')).toBeNull();
  });
});

describe("what's new", () => {
  const whatsNew = `[role="dialog"][aria-label="What's new in Vorn ${projectVersion()}"]`;

  /** The items of the shipped notes with their details, read straight from the file. */
  function shippedItems(): [string, string][] {
    const lines = readFileSync(join(ROOT, `docs/releases/${projectVersion()}.md`), 'utf8').split('\n');
    return lines.flatMap((line, i) => (line.startsWith('- ') ? [[line.slice(2), (lines[i + 1] ?? '').trim()] as [string, string]] : []));
  }

  /** Starts the program on the given settings, or on none, and opens its window. */
  async function start(settingsText: string | null): Promise<{ vorn: Headless; page: Page }> {
    const vorn = await startHeadless({ prepare: (_home, config) => settingsText !== null && writeFileSync(join(config, 'settings.json'), settingsText) });
    const page = await openMainWindow(browser, vorn, { first: true });
    await page.waitForSelector('[data-testid="start-page"]');
    return { vorn, page };
  }

  /** Settles the window by a round trip through the settings page, then tells whether the notes show. */
  async function notesShown(page: Page): Promise<boolean> {
    await page.keyboard.press('Control+Comma');
    await page.waitForSelector('[data-testid="settings-page"]');
    return (await page.$(whatsNew)) !== null;
  }

  it('opens once after an update, stores the version, and stays quiet at the next start', async () => {
    const first = await start(JSON.stringify({ lastSeenVersion: '0.9.0' }));
    let kept = '';
    try {
      await first.page.waitForSelector(whatsNew);
      const text = await first.page.textContent(whatsNew);
      expect(text).toContain('Updated from 0.9.0');
      expect(text).toContain(`${projectVersion()} · Dec 10, 2026`);
      // The shipped notes list what works today, each item with its detail below it in muted type.
      const shown = await first.page.$$eval(`${whatsNew} li`, (items) =>
        items.map((li) => [...li.children].map((c) => [c.textContent, c.classList.contains('text-muted-foreground')])),
      );
      const shipped = shippedItems();
      expect(shown).toEqual(shipped.map(([item, detail]) => [[item, false], [detail, true]]));
      expect(shipped.map(([item]) => item)).toContain('Commit graph');
      await shoot(first.page, 'whats-new');
      await expect.poll(() => settings(first.vorn).lastSeenVersion).toBe(projectVersion());
      await first.page.keyboard.press('Escape');
      await first.page.waitForSelector(whatsNew, { state: 'detached' });
      kept = readFileSync(join(first.vorn.home, 'config', APP_FOLDER, 'settings.json'), 'utf8');
    } finally {
      await first.page.close();
      await first.vorn.stop();
    }
    const again = await start(kept);
    try {
      expect(await notesShown(again.page)).toBe(false);
    } finally {
      await again.page.close();
      await again.vorn.stop();
    }
  });
});

describe('adding repositories from a folder', () => {
  it('adds the new ones of a scanned folder to the library', async () => {
    const base = join(root, 'import');
    const paths = ['one', 'two', 'three'].map((n) => makeRepo(base, n));
    const vorn = await startHeadless({
      prepare: (_home, config) => {
        writeLibrary(config, [paths[0]!]);
        writeFileSync(join(config, 'settings.json'), JSON.stringify({ lastSeenVersion: projectVersion() }));
      },
    });
    const page = await openMainWindow(browser, vorn, { first: true });
    try {
      await page.waitForSelector('[data-testid="start-page"]');
      pick(vorn, base);
      await page.click('button:has-text("Add repos from a folder…")');
      const sheet = '[role="dialog"][aria-label="Add repositories from a folder"]';
      await page.waitForSelector(sheet);
      await page.waitForSelector(`${sheet} :text("Done · ")`);
      await expect.poll(() => page.textContent(sheet)).toContain('1 already in your library');
      await shoot(page, 'import-sheet');
      await page.click(`${sheet} button:has-text("Add 2 repositories")`);
      await page.waitForSelector(sheet, { state: 'detached' });
      await expect.poll(() => libraryPaths(vorn)).toEqual([...paths].sort());
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});

describe('dragging tabs', () => {
  let vorn: Headless;
  let page: Page;
  let tabs: { a: string; b: string; c: string };

  beforeAll(async () => {
    const base = join(root, 'drag');
    tabs = { a: makeRepo(base, 'a'), b: makeRepo(base, 'b'), c: makeRepo(base, 'c') };
    vorn = await startHeadless({
      prepare: (_home, config) =>
        writeFileSync(join(config, 'settings.json'), JSON.stringify({ lastSeenVersion: projectVersion(), openTabs: [tabs.a, tabs.b, tabs.c], lastOpenRepo: tabs.a })),
    });
    page = await openMainWindow(browser, vorn, { first: true });
    await page.waitForSelector(`[role="tablist"] [data-tab-path="${tabs.c}"]`);
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('drags the third tab to the front; a move of 3 units only activates it', async () => {
    const tab = (path: string) => page.locator(`[role="tablist"] [data-tab-path="${path}"]`);
    // Held by its label: the close button takes no drag.
    const third = (await tab(tabs.c).locator('.vorn-tab-label').boundingBox())!;
    const first = (await tab(tabs.a).boundingBox())!;
    const selected = () => page.getAttribute('[role="tablist"] [aria-selected="true"]', 'data-tab-path');
    await page.mouse.move(third.x + third.width / 2, third.y + third.height / 2);
    await page.mouse.down();
    await page.mouse.move(third.x + third.width / 2 - 3, third.y + third.height / 2);
    await page.mouse.up();
    await expect.poll(selected).toBe(tabs.c);
    expect(settings(vorn).openTabs).toEqual([tabs.a, tabs.b, tabs.c]);

    await page.mouse.move(third.x + third.width / 2, third.y + third.height / 2);
    await page.mouse.down();
    for (let x = third.x + third.width / 2; x > first.x + 4; x -= 20) await page.mouse.move(x, third.y + third.height / 2);
    await page.mouse.move(first.x + 4, third.y + third.height / 2);
    await page.waitForSelector('[data-bar-ghost]', { state: 'attached' });
    await page.mouse.up();
    await expect.poll(() => settings(vorn).openTabs).toEqual([tabs.c, tabs.a, tabs.b]);
    await expect.poll(() => tabPaths(page)).toEqual([tabs.c, tabs.a, tabs.b]);
    await expect.poll(() => page.$('[data-bar-ghost]')).toBeNull();
  });

  it('sets and removes an alias from the tab menu', async () => {
    await page.click(`[role="tablist"] [data-tab-path="${tabs.b}"] .vorn-tab-label`, { button: 'right' });
    await page.click('[role="menuitem"]:has-text("Set alias…")');
    await page.fill('[role="dialog"][aria-label="Alias for b"] input', 'Payments');
    await page.click('[role="dialog"][aria-label="Alias for b"] button:has-text("Save")');
    await expect.poll(() => settings(vorn).aliases).toEqual({ [tabs.b]: 'Payments' });
    await expect.poll(() => page.textContent(`[role="tablist"] [data-tab-path="${tabs.b}"] .vorn-tab-label`)).toBe('Payments');
    await page.click(`[role="tablist"] [data-tab-path="${tabs.b}"] .vorn-tab-label`, { button: 'right' });
    await page.click('[role="menuitem"]:has-text("Remove alias")');
    await expect.poll(() => settings(vorn).aliases).toEqual({});
  });
});
