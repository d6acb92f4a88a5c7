// Repository groups against `vorn --headless`, checked in settings.json: the chips in the
// tab bar, making a group from a tab's menu, the group panel with its filter and keys,
// dragging tabs, rows and chips, the group editor, and deleting a group with a subgroup.

import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { APP_FOLDER, ROOT, git, makeRepo, openWindow, projectVersion, savedSettings, startBrowser, startHeadless, type Browser, type Headless } from './support';

const SHOTS = join(ROOT, 'build/e2e-artifacts/groups');

interface Group {
  id: string;
  name: string;
  color: string | number | null;
  parent: string | null;
  repos: string[];
  profile: string | null;
}

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-groups-'));
  mkdirSync(SHOTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

const settings = (vorn: Headless) => savedSettings<{ groups: Group[]; openTabs: string[] }>(vorn);
const groupNamed = (vorn: Headless, name: string) => settings(vorn).groups.find((g) => g.name === name) ?? null;
const libraryPaths = (vorn: Headless) =>
  (JSON.parse(readFileSync(join(vorn.home, 'config', APP_FOLDER, 'library.json'), 'utf8')) as { entries: { path: string }[] }).entries.map((e) => e.path);
const entry = (path: string) => ({ path, lastOpened: null, cloneUrl: null, lastBranch: null, tracking: null, addedBy: 'opened', addedAt: '2026-01-01T00:00:00Z' });

async function shoot(page: Page, name: string): Promise<void> {
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate((dark) => document.documentElement.classList.toggle('dark', dark), scheme === 'dark');
    await page.screenshot({ path: join(SHOTS, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.evaluate(() => document.documentElement.classList.remove('dark'));
}

const tabPaths = (page: Page) => page.$$eval('[role="tablist"] [data-tab-path]', (els) => els.map((e) => e.getAttribute('data-tab-path')));
const chip = (page: Page, id: string) => page.locator(`.vorn-chip-area [data-bar-item="${id}"]`);

/** Presses at the centre of a box, moves in steps to a point and releases there. */
async function dragTo(page: Page, from: { x: number; y: number; width: number; height: number }, to: { x: number; y: number }): Promise<void> {
  const start = { x: from.x + from.width / 2, y: from.y + from.height / 2 };
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(start.x + ((to.x - start.x) * i) / 10, start.y + ((to.y - start.y) * i) / 10);
  await page.waitForSelector('[data-bar-ghost]', { state: 'attached' });
  // The controller finds its target on the next animation frame.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.mouse.up();
  await page.waitForSelector('[data-bar-ghost]', { state: 'detached' });
}

describe('groups in the tab bar', () => {
  let vorn: Headless;
  let page: Page;
  let repos: { api: string; web: string; docs: string; site: string };

  beforeAll(async () => {
    const base = join(root, 'bar');
    repos = { api: makeRepo(base, 'api'), web: makeRepo(base, 'web'), docs: makeRepo(base, 'docs'), site: makeRepo(base, 'site') };
    // A linked worktree of "api": its chip counts it.
    git(repos.api, 'worktree', 'add', '-q', '-b', 'side', join(base, 'api-side'));
    vorn = await startHeadless({
      prepare: (_home, config) => {
        const groups: Group[] = [{ id: 'team', name: 'Team', color: 'secondary', parent: null, repos: [repos.api, repos.docs], profile: null }];
        writeFileSync(
          join(config, 'settings.json'),
          JSON.stringify({ lastSeenVersion: projectVersion(), openTabs: [repos.api, repos.web, repos.site], lastOpenRepo: repos.web, groups }),
        );
        writeFileSync(
          join(config, 'library.json'),
          JSON.stringify({ version: 1, entries: Object.values(repos).map((path) => ({ path, lastOpened: null, cloneUrl: null, lastBranch: null, tracking: null, addedBy: 'opened', addedAt: '2026-01-01T00:00:00Z' })) }),
        );
      },
    });
    page = await openWindow(browser, vorn, { first: true });
    await page.waitForSelector(`[data-repo-view="${repos.web}"]`);
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it("shows Team's chip for its open repository instead of a tab, and Mod+1 activates it", async () => {
    await chip(page, 'team').waitFor();
    expect(await tabPaths(page)).toEqual([repos.web, repos.site]);
    await page.keyboard.press('Control+1');
    await expect.poll(() => chip(page, 'team').getAttribute('data-tab-path')).toBe(repos.api);
    expect(await chip(page, 'team').textContent()).toContain('api');
    await chip(page, 'team').getByRole('button', { name: '1 linked worktree' }).waitFor();
    await page.waitForSelector(`[data-repo-view="${repos.api}"]`);
    await shoot(page, 'chips');
  });

  it('makes a group from a tab menu with the next free colour; the tab moves into its chip', async () => {
    await page.click(`[role="tablist"] [data-tab-path="${repos.web}"] .vorn-tab-label`, { button: 'right' });
    await page.getByRole('menuitem', { name: 'Add to group' }).click();
    await page.getByRole('menuitem', { name: 'New group…' }).click();
    await page.getByRole('dialog', { name: 'New group' }).getByRole('textbox', { name: 'Group name' }).fill('Work');
    await page.getByRole('dialog', { name: 'New group' }).getByRole('button', { name: 'Create' }).click();
    await expect.poll(() => groupNamed(vorn, 'Work')).toMatchObject({ color: 'emphasised', parent: null, repos: [repos.web] });
    await expect.poll(() => tabPaths(page)).toEqual([repos.site]);
    await chip(page, groupNamed(vorn, 'Work')!.id).waitFor();
  });

  it('opens a panel from a chip; the filter dims, Enter opens, Escape clears then closes', async () => {
    await chip(page, 'team').getByRole('button').first().click();
    const panel = page.locator('[data-group-panel="team"]');
    await panel.waitFor();
    const filter = panel.getByRole('textbox', { name: 'Filter Team' });
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Filter Team');
    await filter.fill('doc');
    const opacity = (path: string) => panel.locator(`[data-list-item="${path}"]`).evaluate((e) => getComputedStyle(e).opacity);
    await expect.poll(() => opacity(repos.api)).toBe('0.35');
    expect(await opacity(repos.docs)).toBe('1');
    await shoot(page, 'panel');
    await page.keyboard.press('Escape');
    expect(await filter.inputValue()).toBe('');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('[data-bar-item]')?.getAttribute('data-bar-item'))).toBe('team');
    // Enter opens the highlighted row: down once to "docs".
    await chip(page, 'team').getByRole('button').first().click();
    await panel.waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect.poll(() => chip(page, 'team').getAttribute('data-tab-path')).toBe(repos.docs);
  });

  it('drags a tab onto a chip, a panel row onto the tab strip, and a chip before another', async () => {
    const work = groupNamed(vorn, 'Work')!.id;
    const site = (await page.locator(`[role="tablist"] [data-tab-path="${repos.site}"] .vorn-tab-label`).boundingBox())!;
    const target = (await chip(page, work).boundingBox())!;
    await page.locator(`[role="tablist"] [data-tab-path="${repos.site}"]`).focus();
    await dragTo(page, site, { x: target.x + target.width / 2, y: target.y + target.height / 2 });
    await expect.poll(() => groupNamed(vorn, 'Work')?.repos).toEqual([repos.web, repos.site]);
    // The focused tab went into a chip: the focus goes to the active repository's slot, Team's chip.
    expect(await chip(page, 'team').getAttribute('data-tab-path')).toBe(repos.docs);
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('[data-bar-item]')?.getAttribute('data-bar-item') ?? null)).toBe('team');

    await chip(page, work).getByRole('button').first().click();
    const row = (await page.locator(`[data-group-panel="${work}"] [data-list-item="${repos.web}"]`).boundingBox())!;
    const strip = (await page.getByRole('tablist', { name: 'Open repositories' }).boundingBox())!;
    // The tab list may hold no repository tab now: the drop counts anywhere right of its start.
    await dragTo(page, row, { x: strip.x + Math.max(2, Math.min(strip.width - 2, 40)), y: strip.y + strip.height / 2 });
    await expect.poll(() => groupNamed(vorn, 'Work')?.repos).toEqual([repos.site]);
    await expect.poll(() => tabPaths(page)).toContain(repos.web);

    const from = (await chip(page, work).boundingBox())!;
    const team = (await chip(page, 'team').boundingBox())!;
    await dragTo(page, from, { x: team.x + 4, y: team.y + team.height / 2 });
    await expect.poll(() => settings(vorn).groups.map((g) => g.name)).toEqual(['Work', 'Team']);
  });

  it('edits a group: rename, colour, a subgroup and a repository from the library', async () => {
    await chip(page, 'team').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Edit group…' }).last().click();
    const editor = page.getByRole('dialog', { name: 'Edit group' });
    await editor.waitFor();
    const name = editor.getByRole('textbox', { name: 'Name' });
    await name.fill('x'.repeat(65));
    expect(await editor.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
    await name.fill('Core');
    await editor.getByRole('button', { name: 'Violet' }).click();
    await editor.getByRole('button', { name: 'Any colour' }).click();
    await editor.getByRole('slider', { name: 'Any colour' }).waitFor();
    await shoot(page, 'wheel');
    await editor.getByRole('button', { name: 'Done' }).click();
    await shoot(page, 'editor');
    // The library picker adds "web" to Core.
    await editor.locator('.vorn-picker-row', { hasText: 'web' }).getByRole('button', { name: 'Add' }).click();
    await editor.getByRole('button', { name: 'New subgroup' }).last().click();
    await editor.getByRole('textbox', { name: 'Name' }).fill('Libs');
    await editor.getByRole('button', { name: 'Save' }).click();
    await editor.waitFor({ state: 'detached' });
    await expect.poll(() => groupNamed(vorn, 'Core')).toMatchObject({ id: 'team', color: 'emphasised' });
    expect(groupNamed(vorn, 'Core')!.repos).toContain(repos.web);
    expect(groupNamed(vorn, 'Libs')).toMatchObject({ parent: 'team', color: null });
  });

  it('deletes a group with a subgroup, making it a top-level group with a colour', async () => {
    await chip(page, 'team').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete group…' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Delete group Core?' });
    await dialog.waitFor();
    expect(await dialog.getByRole('radio', { name: 'Make them top-level groups' }).isChecked()).toBe(true);
    await shoot(page, 'delete');
    await dialog.getByRole('button', { name: 'Delete group' }).click();
    await expect.poll(() => groupNamed(vorn, 'Core')).toBeNull();
    const libs = groupNamed(vorn, 'Libs')!;
    expect(libs.parent).toBeNull();
    expect(libs.color).not.toBeNull();
    const library = JSON.parse(readFileSync(join(vorn.home, 'config', APP_FOLDER, 'library.json'), 'utf8')) as { entries: { path: string }[] };
    expect(library.entries.map((e) => e.path)).toEqual(expect.arrayContaining([repos.api, repos.docs, repos.web]));
  });

  it("switches, closes and deletes a worktree from a tab's worktree badge", async () => {
    // The group of "api" went with the deleted group: it has a tab of its own again.
    const tabOf = (path: string) => page.locator(`[role="tablist"] [data-tab-path="${path}"]`);
    await tabOf(repos.api).getByRole('button', { name: '1 linked worktree' }).click();
    const menu = page.getByRole('menu', { name: 'Worktree' });
    expect(await menu.getByRole('menuitem', { name: /^api-side/ }).isDisabled()).toBe(false);
    expect(await menu.getByRole('menuitem', { name: /^api/ }).first().isDisabled()).toBe(true);
    await menu.getByRole('menuitem', { name: /^api-side/ }).click();
    const side = join(root, 'bar', 'api-side');
    await tabOf(side).getByRole('button', { name: 'On worktree api-side' }).waitFor();
    await page.waitForSelector(`[data-repo-view="${side}"]`);
    await shoot(page, 'worktree-tab');
    await tabOf(side).getByRole('button', { name: 'On worktree api-side' }).click();
    await page.getByRole('menu', { name: 'Worktree' }).getByRole('menuitem', { name: 'Close worktree api-side' }).click();
    await tabOf(repos.api).waitFor();
    expect(await tabOf(side).count()).toBe(0);

    // Switched to again, it is deleted from its badge: its tab asks, then goes with the folder.
    await tabOf(repos.api).getByRole('button', { name: '1 linked worktree' }).click();
    await page.getByRole('menu', { name: 'Worktree' }).getByRole('menuitem', { name: /^api-side/ }).click();
    await page.waitForSelector(`[data-repo-view="${side}"]`);
    await tabOf(side).getByRole('button', { name: 'On worktree api-side' }).click();
    await page.getByRole('menu', { name: 'Worktree' }).getByRole('menuitem', { name: 'Delete worktree api-side…' }).click();
    const ask = page.getByRole('alertdialog', { name: 'Delete worktree api-side? Its folder is removed from disk.' });
    await ask.getByRole('button', { name: 'Delete' }).click();
    await tabOf(repos.api).waitFor();
    await expect.poll(() => existsSync(side)).toBe(false);
    expect(await tabOf(side).count()).toBe(0);
    await expect.poll(() => git(repos.api, 'worktree', 'list').trim().split('\n').length).toBe(1);
  });

  it('refuses to close a tab while its commit runs a hook, and closes it once the commit is done', async () => {
    // The hook says it started, then waits until the test writes to its pipe.
    const started = join(root, 'hook-started');
    const gate = join(root, 'hook-gate');
    expect(spawnSync('mkfifo', [gate]).status).toBe(0);
    const hook = join(repos.web, '.git/hooks/pre-commit');
    writeFileSync(hook, `#!/bin/sh\ntouch '${started}'\nread line < '${gate}'\n`);
    chmodSync(hook, 0o755);
    git(repos.web, 'config', 'user.name', 'Tester');
    git(repos.web, 'config', 'user.email', 'tester@example.com');
    writeFileSync(join(repos.web, 'late.txt'), 'late\n');
    git(repos.web, 'add', 'late.txt');

    const tab = page.locator(`[role="tablist"] [data-tab-path="${repos.web}"]`);
    await tab.locator('.vorn-tab-label').click();
    const view = page.locator(`[data-repo-view="${repos.web}"]`);
    await view.getByRole('listbox', { name: 'Commits' }).locator('[data-sha="wip"]').click();
    await view.getByRole('textbox', { name: 'Summary' }).fill('Late file');
    await view.getByRole('button', { name: 'Commit 1 file' }).click();
    await expect.poll(() => existsSync(started)).toBe(true);

    const close = tab.getByRole('button', { name: 'Close web' });
    await expect.poll(() => close.getAttribute('aria-disabled')).toBe('true');
    expect(await close.getAttribute('title')).toBe('Finish the current operation first');
    await close.click({ force: true });
    await page.keyboard.press('Control+w');
    expect(await tab.count()).toBe(1);

    writeFileSync(gate, 'go\n');
    await expect.poll(() => git(repos.web, 'log', '-1', '--format=%s').trim()).toBe('Late file');
    await expect.poll(() => close.getAttribute('aria-disabled')).toBeNull();
    await close.click();
    await tab.waitFor({ state: 'detached' });
  });
});

describe('importing a folder into a group', () => {
  it('makes a subgroup for each subfolder and puts the rest in the group itself', async () => {
    const base = join(root, 'import');
    // Two subfolders holding repositories (a and b), and one repository right in the folder.
    const paths = { x: makeRepo(join(base, 'a'), 'x'), y: makeRepo(join(base, 'a'), 'y'), w: makeRepo(join(base, 'b'), 'w'), z: makeRepo(base, 'z') };
    const vorn = await startHeadless({
      prepare: (_home, config) => {
        const groups: Group[] = [{ id: 'work', name: 'Work', color: 'secondary', parent: null, repos: [], profile: null }];
        writeFileSync(join(config, 'settings.json'), JSON.stringify({ lastSeenVersion: projectVersion(), groups }));
      },
    });
    const page = await openWindow(browser, vorn, { first: true });
    try {
      await page.waitForSelector('[data-testid="start-page"]');
      writeFileSync(vorn.picks, `${JSON.stringify(base)}\n`);
      await page.click('button:has-text("Add repos from a folder…")');
      const sheet = page.getByRole('dialog', { name: 'Add repositories from a folder' });
      await sheet.locator(':text("Done · ")').waitFor();
      await sheet.getByRole('button', { name: 'No group' }).click();
      await sheet.getByRole('menuitem', { name: 'Work' }).click();
      await sheet.getByRole('checkbox', { name: 'Make a subgroup for each subfolder (2)' }).check();
      await shoot(page, 'import-group');
      await sheet.getByRole('button', { name: 'Add 4 repositories' }).click();
      await sheet.waitFor({ state: 'detached' });
      await expect.poll(() => groupNamed(vorn, 'a')).toMatchObject({ parent: 'work', repos: expect.arrayContaining([paths.x, paths.y]) });
      expect(groupNamed(vorn, 'b')).toMatchObject({ parent: 'work', repos: [paths.w] });
      expect(groupNamed(vorn, 'Work')!.repos).toEqual([paths.z]);
      // The chip's panel lays the subgroup out as a column beside the group's own repositories.
      await page.locator('.vorn-chip-area [data-bar-item="work"]').getByRole('button').first().click();
      await page.locator('[data-group-panel="work"] [data-drop-column]').first().waitFor();
      // The subgroups come in the order the scan found them; the group's own column is last.
      const heads = await page.locator('[data-group-panel="work"] .vorn-column-head').allTextContents();
      expect([[...heads.slice(0, 2)].sort(), heads[2]]).toEqual([['a2', 'b1'], 'In Work itself1']);
      await shoot(page, 'panel-columns');
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});

describe('profiles from the group and repository menus', () => {
  it("sets a group's profile, which its member includes, and a repository's own", async () => {
    const base = join(root, 'profiles');
    const member = makeRepo(base, 'member');
    const free = makeRepo(base, 'free');
    let profile = '';
    const vorn = await startHeadless({
      prepare: (home, config) => {
        profile = join(home, '.gitconfig-w');
        writeFileSync(profile, '[vorn]\n\tname = W\n[user]\n\tname = Ann\n\temail = ann@x\n');
        const groups: Group[] = [{ id: 'team', name: 'Team', color: 'secondary', parent: null, repos: [member], profile: null }];
        writeFileSync(join(config, 'settings.json'), JSON.stringify({ lastSeenVersion: projectVersion(), groups, openTabs: [member, free], lastOpenRepo: free, profileFiles: [profile] }));
      },
    });
    const value = (repo: string, key: string) => {
      const r = spawnSync('git', ['config', '--get', key], { cwd: repo, env: { ...vorn.env }, encoding: 'utf8' });
      return r.status === 0 ? r.stdout.trim() : null;
    };
    const page = await openWindow(browser, vorn, { first: true });
    try {
      await page.waitForSelector(`[data-repo-view="${free}"]`);
      await page.locator('.vorn-chip-area [data-bar-item="team"]').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Profile' }).click();
      await page.getByRole('menuitem', { name: /^W/ }).click();
      await expect.poll(() => groupNamed(vorn, 'Team')?.profile).toBe(profile);
      await expect.poll(() => value(member, 'include.path')).toBe(profile);
      expect(value(member, 'vorn.scope')).toBe('group');

      await page.click(`[role="tablist"] [data-tab-path="${free}"] .vorn-tab-label`, { button: 'right' });
      await page.getByRole('menuitem', { name: 'Profile' }).click();
      await page.getByRole('menuitem', { name: /^W/ }).click();
      await expect.poll(() => value(free, 'include.path')).toBe(profile);
      expect(value(free, 'vorn.scope')).toBeNull();
    } finally {
      await page.close();
      await vorn.stop();
    }
  });
});

describe('a group on the start page', () => {
  let vorn: Headless;
  let page: Page;
  let base: string;
  let kept: string;

  beforeAll(async () => {
    base = join(root, 'start');
    kept = makeRepo(base, 'kept');
    const old = makeRepo(base, 'old');
    vorn = await startHeadless({
      prepare: (_home, config) => {
        const groups: Group[] = [{ id: 'team', name: 'Team', color: 'secondary', parent: null, repos: [kept, old], profile: null }];
        writeFileSync(join(config, 'settings.json'), JSON.stringify({ lastSeenVersion: projectVersion(), groups }));
        writeFileSync(join(config, 'library.json'), JSON.stringify({ version: 1, entries: [entry(kept), entry(old)] }));
      },
    });
    // The repository moves while Vorn is not looking.
    renameSync(old, join(base, 'moved'));
    page = await openWindow(browser, vorn, { first: true });
    await page.waitForSelector('[data-testid="start-page"]');
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('locates a grouped repository that moved: the group and the library follow it', async () => {
    const old = join(base, 'old');
    const moved = join(base, 'moved');
    const row = page.locator(`.vorn-lib-row[data-path="${old}"]`);
    await row.locator('.vorn-lib-branch', { hasText: 'Folder not found' }).waitFor();
    writeFileSync(vorn.picks, `${JSON.stringify(moved)}\n`);
    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Locate on disk…' }).click();
    await expect.poll(() => groupNamed(vorn, 'Team')?.repos).toEqual([kept, moved]);
    await expect.poll(() => libraryPaths(vorn).sort()).toEqual([kept, moved].sort());
    await page.waitForSelector(`[data-repo-view="${moved}"]`);
  });

  it("edits the viewed group, and a new repository from that view lands in it", async () => {
    await page.keyboard.press('Control+t');
    await page.waitForSelector('[data-testid="start-page"]');
    await page.locator('.vorn-rail-item', { hasText: 'Team' }).click();
    await page.getByRole('button', { name: 'Edit group…' }).click();
    const editor = page.getByRole('dialog', { name: 'Edit group' });
    await editor.waitFor();
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });

    const fresh = join(base, 'fresh');
    mkdirSync(fresh);
    writeFileSync(vorn.picks, `${JSON.stringify(fresh)}\n`);
    await page.locator('.vorn-rail-action', { hasText: 'New repository' }).click();
    const dialog = page.getByRole('dialog', { name: 'Repository' });
    await dialog.getByRole('button', { name: 'Choose…' }).click();
    await dialog.locator('.vorn-card', { hasText: 'Not a repository yet' }).waitFor();
    const select = dialog.getByRole('combobox', { name: 'Group' });
    expect(await select.locator('option:checked').textContent()).toBe('Team');
    expect(await select.locator('option').allTextContents()).toEqual(['No group', 'Team']);
    await dialog.getByRole('button', { name: 'Create repository' }).click();
    await dialog.getByText('fresh is a repository now.').waitFor();
    await expect.poll(() => groupNamed(vorn, 'Team')?.repos).toContain(fresh);
    expect(git(fresh, 'rev-parse', '--is-inside-work-tree').trim()).toBe('true');
  });
});
