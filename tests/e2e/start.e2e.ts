// What the main page asks the back end while it starts: from its load until the first
// history rows and the commit form's identity show, each command goes out once, apart from
// the few that are asked again on purpose (listed below with their reason).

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

describe('the start of the main window', () => {
  it('asks each command once until the first rows and the identity show', async () => {
    const page = await openWindow(browser, vorn, { first: true });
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
    await page.close();
  });
});
