// What the main page asks the back end while it starts: from its load until the first
// history rows and the commit form's identity show, each command goes out once, apart from
// the few that are asked again on purpose (listed below with their reason). And what a change
// draws again once it runs: only the part of the window the change reaches.

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { git, makeRepo, openWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless } from './support';

let browser: Browser;
let vorn: Headless;
let root: string;
let repo: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-start-'));
  vorn = await startHeadless({
    // The splash page opens first and the main page takes it over, as in the program's
    // windows; on a loaded machine that can take longer than the back end's usual 3 s.
    env: () => ({ VORN_LAUNCH_TAKEOVER_MS: '60000' }),
    prepare: (_home, config) => {
      repo = makeRepo(root, 'start');
      git(repo, 'config', 'user.name', 'Tess');
      git(repo, 'config', 'user.email', 'tess@x');
      // A change in the working tree: the details panel opens on the commit form.
      writeFileSync(join(repo, 'README'), 'changed\n');
      writeFileSync(join(config, 'settings.json'), JSON.stringify({ lastSeenVersion: projectVersion(), openTabs: [repo], lastOpenRepo: repo }));
    },
  });
  // Every page of the browser notes each call it sends, as it sends it.
  await browser.context.addInitScript(() => {
    const sent: unknown[] = [];
    (window as unknown as { vornSent: unknown[] }).vornSent = sent;
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (this: WebSocket, data: string | ArrayBufferLike | Blob | ArrayBufferView) {
      if (typeof data === 'string' && data.startsWith('{')) sent.push(JSON.parse(data));
      return send.call(this, data);
    };
  });
});

afterAll(async () => {
  await browser?.close();
  await vorn?.stop();
  rmSync(root, { recursive: true, force: true });
});

interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

/** What a call asks: its command, with what tells apart the calls that are meant to differ. */
function asked(call: Sent): string[] {
  const { cmd, args } = call;
  if (cmd === 'launch_message') return [`${cmd} ${(args.message as { kind: string }).kind}`];
  // The first history page is asked before the status is known, without the working-changes
  // row, and again with the row once the status shows changes.
  if (cmd === 'get_graph') return [`${cmd} offset ${String(args.offset)} wip ${String((args.options as { wip: boolean }).wip)}`];
  // Author pictures go in batches: each author is asked once.
  if (cmd === 'get_avatars') return (args.reqs as { email: string }[]).map((r) => `${cmd} ${r.email}`);
  return [cmd];
}

/**
 * Calls asked more than once at start because two parts of the window each need them: the
 * profile listing is read by the repository settings (for the tab's AI and profile menus) and
 * by the commit form's identity chip, whose first read takes the listing with the identity.
 */
const ASKED_TWICE = new Set(['list_profiles']);

const sentBy = (page: Page) => page.evaluate(() => (window as unknown as { vornSent: Sent[] }).vornSent);

/** The parts whose draws the second case follows, each by the element its view draws first. */
const PARTS = { workspace: '[data-testid="workspace"]', repository: '[data-repo-view]', sidebar: '.vorn-refs-sidebar' } as const;
type Part = keyof typeof PARTS;

/**
 * Notes the properties React last gave each part's element. A part that draws again hands
 * its element a new object, even when nothing on the screen changes.
 */
function noteDraws(page: Page): Promise<void> {
  return page.evaluate((parts) => {
    const propsOf = (el: Element | null) => {
      const key = el ? Object.keys(el).find((k) => k.startsWith('__reactProps$')) : undefined;
      return key ? (el as unknown as Record<string, unknown>)[key] : undefined;
    };
    (window as unknown as { vornNoted: Record<string, unknown> }).vornNoted = Object.fromEntries(Object.entries(parts).map(([part, sel]) => [part, propsOf(document.querySelector(sel))]));
  }, PARTS);
}

/** The parts that drew again since `noteDraws`. */
function drawnSince(page: Page): Promise<Part[]> {
  return page.evaluate((parts) => {
    const propsOf = (el: Element | null) => {
      const key = el ? Object.keys(el).find((k) => k.startsWith('__reactProps$')) : undefined;
      return key ? (el as unknown as Record<string, unknown>)[key] : undefined;
    };
    const noted = (window as unknown as { vornNoted: Record<string, unknown> }).vornNoted;
    return Object.entries(parts)
      .filter(([part, sel]) => propsOf(document.querySelector(sel)) !== noted[part])
      .map(([part]) => part);
  }, PARTS) as Promise<Part[]>;
}

/**
 * Runs a step and answers which parts it drew. A part may also draw for a reason of its own
 * (its minute clock ticking, say), so a step whose answer is not `expected` runs again, a few
 * times at most, and the last answer stands.
 */
async function drawsOf(page: Page, expected: Part[], step: () => Promise<void>, undo: () => Promise<void>): Promise<Part[]> {
  let drawn: Part[] = [];
  for (let tries = 0; tries < 3; tries++) {
    await noteDraws(page);
    await step();
    drawn = await drawnSince(page);
    await undo();
    if (JSON.stringify(drawn) === JSON.stringify(expected)) break;
  }
  return drawn;
}

describe('the start of the main window', () => {
  let page: Page;

  afterAll(async () => {
    await page?.close();
  });

  it('asks each command once until the first rows and the identity show', async () => {
    page = await openWindow(browser, vorn, { first: true });
    await page.getByRole('listbox', { name: 'Commits' }).locator('[data-message]').first().waitFor();
    // The identity's first read has landed; anything it or the status set off has gone out.
    await page.getByRole('form', { name: 'Commit' }).getByRole('button', { name: /^Commit as Tess/ }).waitFor();

    const calls = (await sentBy(page)).filter((c) => !c.cmd.startsWith('plugin:'));
    const counts = new Map<string, number>();
    for (const key of calls.flatMap(asked)) counts.set(key, (counts.get(key) ?? 0) + 1);
    const repeated = [...counts].filter(([key, n]) => n !== (ASKED_TWICE.has(key) ? 2 : 1));
    expect(repeated).toEqual([]);
    // The start did ask what the window shows.
    for (const key of ['open_repo', 'get_status', 'list_refs', 'list_hooks', 'repo_identity', 'list_profiles', 'launch_message ready', 'show_window'])
      expect(counts.has(key), key).toBe(true);
  });

  it('draws again only the part of the window a change reaches', async () => {
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    const switcher = page.getByRole('dialog', { name: 'Switch repository' });
    const escape = async (dialog: typeof palette) => {
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    };
    // The palette is the window's own: the workspace under it stays as it was drawn.
    const byPalette = await drawsOf(
      page,
      [],
      async () => {
        await page.keyboard.press('Control+Shift+P');
        await palette.waitFor();
      },
      () => escape(palette),
    );
    expect(byPalette).toEqual([]);
    // The switcher is the workspace's: the repository view beside it stays.
    const bySwitcher = await drawsOf(
      page,
      ['workspace'],
      async () => {
        await page.keyboard.press('Control+P');
        await switcher.waitFor();
      },
      () => escape(switcher),
    );
    expect(bySwitcher).toEqual(['workspace']);
    // A selected commit is the repository view's: its refs sidebar shows nothing that changed.
    const commit = page.getByRole('listbox', { name: 'Commits' }).locator('[data-sha]:not([data-sha="wip"])').first();
    const changes = page.getByRole('listbox', { name: 'Commits' }).locator('[data-sha="wip"]');
    const byCommit = await drawsOf(
      page,
      ['repository'],
      async () => {
        await commit.click();
        await expect.poll(() => commit.getAttribute('aria-selected')).toBe('true');
      },
      async () => {
        await changes.click();
        await page.getByRole('form', { name: 'Commit' }).waitFor();
      },
    );
    expect(byCommit).toEqual(['repository']);
  });
});
