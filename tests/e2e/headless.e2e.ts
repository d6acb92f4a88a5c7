// The interface's command client against the real back end: `vorn --headless` serves the
// pages and the WebSocket; headless Chromium runs the splash page and a probe page built
// from ui/.

import type { Page } from 'playwright-core';
import { call, openProbe, projectVersion, serveProbe, startBrowser, startHeadless, type Browser, type Headless } from './support';

let browser: Browser;
let vorn: Headless;

beforeAll(async () => {
  browser = await startBrowser();
  vorn = await startHeadless();
  await serveProbe(browser.context, vorn.origin);
});

afterAll(async () => {
  await browser?.close();
  await vorn?.stop();
});

const launches = (page: Page) =>
  page.evaluate(() => (window as unknown as { vornProbe: { launches: Array<{ kind: string }> } }).vornProbe.launches);

describe('vorn --headless', () => {
  // First, while the back end still waits for the main page to take over the splash.
  it('runs the splash page\'s side of the launch hand-off', async () => {
    const main = await openProbe(browser.context, vorn.origin, 'main', vorn.secrets.main);
    await main.evaluate(() => (window as unknown as { vornProbe: { listenForLaunch(): Promise<void> } }).vornProbe.listenForLaunch());
    expect(await call(main, 'launchSplash')).toEqual({ ok: true });

    const splash = await browser.context.newPage();
    await splash.goto(`${vorn.origin}/splash.html#${vorn.secrets.splash}`);
    await expect.poll(() => launches(main), { timeout: 10_000 }).toContainEqual({ kind: 'listening' });
    await expect.poll(() => splash.getAttribute('[data-testid="launch-screen"]', 'data-phase')).toBe('loop');

    const ready = { kind: 'ready', status: 'Opening probe…', target: { x: 12, y: 8, width: 48, height: 24 } };
    expect(await call(main, 'sendLaunch', ready)).toEqual({ ok: null });
    await expect.poll(() => launches(main), { timeout: 10_000 }).toContainEqual({ kind: 'handoff' });
    expect(await splash.getAttribute('[data-testid="launch-screen"]', 'data-phase')).toBe('handoff');
    expect(await splash.textContent('.vorn-status')).toBe('Opening probe…');
    expect(await call(main, 'sendLaunch', { kind: 'closeSplash' })).toEqual({ ok: null });
    await main.close();
  });

  it('answers appInfo through the WebSocket carrier with the back end\'s version', async () => {
    const page = await openProbe(browser.context, vorn.origin, 'main', vorn.secrets.main);
    const answer = (await call(page, 'appInfo')) as { ok: Record<string, unknown> };
    expect(answer.ok.version).toBe(projectVersion());
    expect(answer.ok.platform).toBe('linux');
    expect(answer.ok.homeDir).toBe(vorn.home);
    await page.close();
  });

  it('delivers a command failure as the error object, and a refused call as io with the shell\'s text', async () => {
    const page = await openProbe(browser.context, vorn.origin, 'main', vorn.secrets.main);
    expect(await call(page, 'setAlias', 'relative/folder', 'x')).toEqual({
      error: {
        name: 'VornApiError',
        kind: 'pathNotAbsolute',
        message: 'refused: PathNotAbsolute',
        detail: null,
        provider: null,
        login: null,
        profile: null,
        sso: null,
        auth: null,
        host: null,
      },
    });
    const refused = (await call(page, 'showWindow', 'yes')) as { error: { kind: string; message: string } };
    expect(refused.error.kind).toBe('io');
    expect(refused.error.message).toMatch(/^invalid args `fade` for command `show_window`: /);
    await page.close();
  });

  it('answers no call of a page that presents a wrong secret', async () => {
    const page = await openProbe(browser.context, vorn.origin, 'main', 'not-the-secret');
    expect(await call(page, 'appInfo')).toMatchObject({ error: { kind: 'io' } });
    await page.close();
  });
});
