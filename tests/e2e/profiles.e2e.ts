// Profiles against `vorn --headless`, checked with git and in settings.json: making and
// signing profiles, the default with its consent, global rules a repository follows, moving
// the global identity into a profile, listing and removing files, a group's profile, and
// the commit form's identity chip choosing a profile for a repository or one commit.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { ROOT, crampedButtons, git, githubServices, makeRepo, openWindow, projectVersion, savedSettings, startBrowser, startHeadless, type Browser, type Headless } from './support';
import { FakeGithub, credentialManager } from './fakeGithub';

const SHOTS = join(ROOT, 'build/e2e-artifacts/profiles');

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-profiles-'));
  mkdirSync(SHOTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

const settings = (vorn: Headless) => savedSettings<Record<string, unknown> & { profileFiles?: string[]; groups?: { profile: string | null }[] }>(vorn);

/** One value of a git config file, or null when it has none. */
function configValue(file: string, key: string): string | null {
  const r = spawnSync('git', ['config', '-f', file, '--get', key], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : null;
}

/** A value as a repository sees it with the program's HOME, or null. */
function repoValue(vorn: Headless, repo: string, ...args: string[]): string | null {
  const r = spawnSync('git', ['config', ...args], { cwd: repo, env: { ...vorn.env }, encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : null;
}

const authorEmail = (repo: string) => git(repo, 'log', '-1', '--format=%ae').trim();

async function shoot(page: Page, name: string): Promise<void> {
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate((dark) => document.documentElement.classList.toggle('dark', dark), scheme === 'dark');
    await page.screenshot({ path: join(SHOTS, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.evaluate(() => document.documentElement.classList.remove('dark'));
}

async function openProfiles(page: Page): Promise<void> {
  await page.keyboard.press('Control+Comma');
  await page.waitForSelector('[data-testid="settings-page"]');
  await page.getByRole('tab', { name: /^Profiles/ }).click();
  await page.getByRole('heading', { name: 'Which profile a repository uses' }).waitFor();
}

const profileRow = (page: Page, name: string) => page.getByRole('listbox', { name: 'Profiles' }).locator(`[data-name="${name}"]`);

/** Picks an entry in an identity picker by the picker's label and the entry's title. */
async function pickIn(page: Page, label: string | RegExp, title: string): Promise<void> {
  await page.getByRole('button', { name: label }).click();
  await page.getByRole('listbox', { name: label }).getByRole('option', { name: new RegExp(`^${title}`) }).click();
}

async function newProfile(page: Page, name: string, user: string, email: string): Promise<void> {
  await page.getByRole('button', { name: '+ New profile' }).click();
  await page.getByRole('textbox', { name: 'Profile name' }).fill(name);
  await page.getByRole('textbox', { name: 'Name in commits' }).fill(user);
  await page.getByRole('textbox', { name: 'Email' }).fill(email);
  await page.getByRole('button', { name: 'Save profile' }).click();
  await expect.poll(() => profileRow(page, name).getAttribute('aria-selected')).toBe('true');
}

/** Writes a file and stages it: the commit form shows while the tree has changes. */
async function stageFile(page: Page, repo: string, file: string): Promise<void> {
  writeFileSync(join(repo, file), `${file}\n`);
  git(repo, 'add', file);
  // After a commit the graph selects it; the working changes' row brings the form back.
  // The row that stays, not one still leaving after the last commit (a click there counts
  // for nothing), clicked on itself: rows can move under a point while the graph refreshes.
  const wip = page.getByRole('listbox', { name: 'Commits' }).locator('[data-sha="wip"]:not([data-leaving])');
  await wip.waitFor();
  await wip.dispatchEvent('click');
  await page.getByRole('form', { name: 'Commit' }).getByRole('button', { name: 'Commit 1 file' }).waitFor();
}

async function commitStaged(page: Page, repo: string, summary: string): Promise<void> {
  const form = page.getByRole('form', { name: 'Commit' });
  await form.getByRole('textbox', { name: 'Summary' }).fill(summary);
  await expect.poll(() => form.getByRole('button', { name: 'Commit 1 file' }).getAttribute('aria-disabled')).toBeNull();
  const before = git(repo, 'rev-parse', 'HEAD');
  await form.getByRole('button', { name: 'Commit 1 file' }).click();
  await expect.poll(() => git(repo, 'rev-parse', 'HEAD')).not.toBe(before);
}

describe('the profiles section', () => {
  let vorn: Headless;
  let page: Page;
  let home: string;
  let ruled: string;
  let member: string;
  const file = (name: string) => join(home, `.gitconfig-${name}`);

  beforeAll(async () => {
    vorn = await startHeadless({
      prepare: (h, config) => {
        ruled = makeRepo(join(h, 'work'), 'proj');
        member = makeRepo(root, 'member');
        const groups = [{ id: 'g1', name: 'Team', color: null, parent: null, repos: [member], profile: null }];
        writeFileSync(join(config, 'settings.json'), JSON.stringify({ lastSeenVersion: projectVersion(), openTabs: [ruled], lastOpenRepo: ruled, groups }));
      },
    });
    home = vorn.home;
    page = await openWindow(browser, vorn, { first: true });
    await page.waitForSelector(`[data-repo-view="${ruled}"]`);
    await openProfiles(page);
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('keeps the new-profile editor inside the window at its smallest size', async () => {
    const size = page.viewportSize()!;
    await page.setViewportSize({ width: 1100, height: 700 });
    try {
      const editor = page.getByRole('form', { name: 'New profile' });
      await editor.waitFor();
      // How far the editor, and anything in it, reaches past the settings' content, and past the
      // editor's own inner edge (px; more than 0 is clipped or against the edge).
      const expectInside = (r: { editor: number; parts: number; scrolls: boolean }) => {
        expect(r.editor).toBeLessThanOrEqual(0);
        expect(r.parts).toBeLessThanOrEqual(0);
        expect(r.scrolls).toBe(false);
      };
      const reach = () =>
        editor.evaluate((form) => {
          const content = form.closest<HTMLElement>('.vorn-settings-content')!;
          const inner = content.getBoundingClientRect().right - parseFloat(getComputedStyle(content).paddingRight);
          const own = form.getBoundingClientRect().right - parseFloat(getComputedStyle(form).paddingRight);
          const parts = [...form.querySelectorAll<HTMLElement>('input, button, [role="radiogroup"], [role="group"]')].filter((el) => el.getClientRects().length > 0);
          return {
            editor: Math.round(form.getBoundingClientRect().right - inner),
            parts: Math.round(Math.max(...parts.map((el) => el.getBoundingClientRect().right)) - own),
            scrolls: content.scrollWidth > content.clientWidth,
          };
        });
      expectInside(await reach());
      await editor.getByRole('textbox', { name: 'Email' }).waitFor();
      // With signing on, the key's field shows too.
      await editor.getByRole('radio', { name: 'SSH' }).click();
      await editor.getByPlaceholder('~/.ssh/id_ed25519.pub').waitFor();
      expectInside(await reach());
      await shoot(page, 'new-profile-narrow');
      await editor.getByRole('radio', { name: "Don't sign" }).click();
    } finally {
      await page.setViewportSize(size);
    }
  });

  it('makes a profile file and lists it', async () => {
    await page.getByRole('heading', { name: 'New profile' }).waitFor();
    await newProfile(page, 'Work', 'Ann', 'ann@x');
    expect([configValue(file('work'), 'vorn.name'), configValue(file('work'), 'user.name'), configValue(file('work'), 'user.email')]).toEqual(['Work', 'Ann', 'ann@x']);
    expect(settings(vorn).profileFiles).toContain(file('work'));
    expect(await profileRow(page, 'Work').textContent()).toContain('ann@x');
    await shoot(page, 'section');
  });

  it('asks before the first change of ~/.gitconfig and writes the default after "Allow"', async () => {
    await page.getByRole('button', { name: 'Default profile: None' }).click();
    await page.getByRole('listbox', { name: 'Default profile: None' }).getByRole('option', { name: /^Work/ }).click();
    await page.getByRole('alertdialog', { name: 'Change ~/.gitconfig?' }).waitFor();
    await shoot(page, 'consent');
    await page.getByRole('button', { name: 'Allow' }).click();
    await expect.poll(() => existsSync(join(home, '.gitconfig')) && readFileSync(join(home, '.gitconfig'), 'utf8')).toMatch(new RegExp(`^\\[include\\]\\s*path = ${file('work').replace(/[.]/g, '\\.')}`));
    expect(settings(vorn).globalConfigConsent).toBe(true);
    await expect.poll(() => profileRow(page, 'Work').textContent()).toContain('Default');
  });

  it('writes a folder rule that a repository under it follows, and commits with that profile', async () => {
    await newProfile(page, 'Side', 'Sam', 'sam@x');
    await page.getByRole('button', { name: '+ Add rule' }).click();
    await page.getByRole('combobox', { name: 'Rule 1: kind' }).selectOption('folder');
    await page.getByRole('textbox', { name: 'Rule 1: pattern' }).fill('~/work/');
    await pickIn(page, 'Rule 1: profile, Pick a profile', 'Side');
    await shoot(page, 'rules');
    await page.getByRole('button', { name: 'Save rules' }).click();
    await expect.poll(() => readFileSync(join(home, '.gitconfig'), 'utf8')).toMatch(/\[includeIf "gitdir:~\/work\/"\]\s*path = [^\n]*\.gitconfig-side\s*$/);
    await page.locator(`[role="tablist"] [data-tab-path="${ruled}"]`).click();
    await stageFile(page, ruled, 'ruled.txt');
    await page.getByRole('button', { name: 'Commit as Sam, Rule: folder' }).waitFor();
    await commitStaged(page, ruled, 'Under the rule');
    expect(authorEmail(ruled)).toBe('sam@x');
  });

  it('moves the identity ~/.gitconfig sets into a new default profile', async () => {
    writeFileSync(join(home, '.gitconfig'), `[user]\n\tname = Me Myself\n\temail = me@x\n${readFileSync(join(home, '.gitconfig'), 'utf8')}`);
    await openProfiles(page);
    await page.getByRole('button', { name: 'Move them into a profile…' }).click();
    await page.getByRole('textbox', { name: 'Name of the new profile' }).fill('Me');
    await page.getByRole('button', { name: 'Move', exact: true }).click();
    await expect.poll(() => configValue(file('me'), 'user.email')).toBe('me@x');
    expect(configValue(file('me'), 'user.name')).toBe('Me Myself');
    await expect.poll(() => configValue(join(home, '.gitconfig'), 'user.email')).toBeNull();
    await expect.poll(() => profileRow(page, 'Me').textContent()).toContain('Default');
  });

  it('adds an existing file, removes it from the list and keeps it on disk', async () => {
    const extra = join(home, 'extra.gitconfig');
    writeFileSync(extra, '[vorn]\n\tname = Extra\n[user]\n\tname = Ex\n\temail = ex@x\n');
    await page.getByRole('button', { name: 'Add existing file…' }).click();
    await page.getByRole('textbox', { name: 'Path to the profile file' }).fill(extra);
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await expect.poll(() => profileRow(page, 'Extra').getAttribute('aria-selected')).toBe('true');
    await page.getByRole('button', { name: 'Remove from list…' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Remove' }).click();
    await expect.poll(() => settings(vorn).profileFiles).not.toContain(extra);
    expect(existsSync(extra)).toBe(true);
    await profileRow(page, 'Me').click();
    await page.getByText('~/.gitconfig includes this file, so it stays listed.').waitFor();
    expect(await page.getByRole('button', { name: 'Remove from list…' }).count()).toBe(0);
  });

  it('signs with an SSH key and says when the key is not there', async () => {
    const key = join(home, 'id_test');
    const made = spawnSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', key]);
    expect(made.status).toBe(0);
    await profileRow(page, 'Work').click();
    await page.getByRole('radio', { name: 'SSH' }).click();
    await page.getByRole('textbox', { name: 'Signing key' }).fill(`${key}.pub`);
    await page.getByRole('button', { name: 'Save profile' }).click();
    // The save writes the format and then the switch, one git run each.
    await expect.poll(() => configValue(file('work'), 'commit.gpgsign')).toBe('true');
    expect(configValue(file('work'), 'gpg.format')).toBe('ssh');
    await page.getByRole('textbox', { name: 'Signing key' }).fill(join(home, 'no-such-key.pub'));
    await page.getByRole('button', { name: 'Save profile' }).click();
    await page.getByText("Vorn couldn't find this key. It's saved; git will say so if it can't sign.").waitFor();
  });

  it("sets a group's profile, which its members include", async () => {
    await pickIn(page, 'Team: Automatic', 'Work');
    await expect.poll(() => settings(vorn).groups?.[0]?.profile).toBe(file('work'));
    await expect.poll(() => repoValue(vorn, member, '--get', 'include.path')).toBe(file('work'));
  });
});

describe('the identity chip', () => {
  let vorn: Headless;
  let page: Page;
  let repo: string;
  let work: string;
  let other: string;
  const form = () => page.getByRole('form', { name: 'Commit' });

  beforeAll(async () => {
    vorn = await startHeadless({
      prepare: (home, config) => {
        repo = makeRepo(root, 'chip');
        work = join(home, '.gitconfig-work');
        other = join(home, '.gitconfig-other');
        writeFileSync(work, '[vorn]\n\tname = Work\n[user]\n\tname = Ann\n\temail = ann@x\n');
        writeFileSync(other, '[vorn]\n\tname = Other\n[user]\n\tname = Olga\n\temail = olga@x\n');
        writeFileSync(join(config, 'settings.json'), JSON.stringify({ lastSeenVersion: projectVersion(), openTabs: [repo], lastOpenRepo: repo, profileFiles: [work, other] }));
      },
    });
    page = await openWindow(browser, vorn, { first: true });
    await page.waitForSelector(`[data-repo-view="${repo}"]`);
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
  });

  it('asks for an identity, then commits as the profile chosen for the repository', async () => {
    await stageFile(page, repo, 'a.txt');
    await form().getByRole('button', { name: 'Commit as No git identity' }).waitFor();
    await form().getByRole('textbox', { name: 'Summary' }).fill('As Ann');
    await expect.poll(() => form().getByRole('button', { name: 'Commit 1 file' }).getAttribute('title')).toBe('Pick a git identity to commit as');
    await form().getByRole('button', { name: 'Commit as No git identity' }).click();
    await form().getByRole('option', { name: /^Work/ }).click();
    await form().getByRole('group', { name: 'Use Work for' }).waitFor();
    await shoot(page, 'chip');
    await form().getByRole('group', { name: 'Use Work for' }).getByRole('button', { name: 'This repository' }).click();
    await expect.poll(() => repoValue(vorn, repo, '--local', '--get', 'include.path')).toBe(work);
    await form().getByRole('button', { name: 'Commit as Ann, This repository' }).waitFor();
    const before = git(repo, 'rev-parse', 'HEAD');
    await form().getByRole('button', { name: 'Commit 1 file' }).click();
    await expect.poll(() => git(repo, 'rev-parse', 'HEAD')).not.toBe(before);
    expect(authorEmail(repo)).toBe('ann@x');
  });

  it('commits once as another profile without changing the repository', async () => {
    const config = readFileSync(join(repo, '.git/config'), 'utf8');
    await stageFile(page, repo, 'b.txt');
    await form().getByRole('button', { name: 'Commit as Ann, This repository' }).click();
    await form().getByRole('option', { name: /^Other/ }).click();
    await form().getByRole('group', { name: 'Use Other for' }).getByRole('button', { name: 'This commit' }).click();
    await form().getByRole('button', { name: 'Commit as Olga, This commit' }).waitFor();
    await commitStaged(page, repo, 'As Olga');
    expect(authorEmail(repo)).toBe('olga@x');
    expect(readFileSync(join(repo, '.git/config'), 'utf8')).toBe(config);
    // The profile went with the commit's draft.
    await stageFile(page, repo, 'd.txt');
    await form().getByRole('button', { name: 'Commit as Ann, This repository' }).waitFor();
  });

  it("warns when the repository's own config overrides the profile and removes that value", async () => {
    git(repo, 'config', 'user.email', 'x@y');
    // A change in the working tree makes the form read the identity again.
    writeFileSync(join(repo, 'c.txt'), 'c\n');
    await page.getByText("This repository's own config sets user.email, which overrides Work.").waitFor();
    await page.getByRole('button', { name: 'Remove it' }).click();
    await expect.poll(() => repoValue(vorn, repo, '--local', '--get', 'user.email')).toBeNull();
    await form().getByRole('button', { name: 'Commit as Ann, This repository' }).waitFor();
  });
});

describe("the GitHub status of the profile being edited", () => {
  const TOKEN = 'tok-e2e-profile';
  let vorn: Headless;
  let page: Page;
  let fake: FakeGithub;
  let state: string;

  beforeAll(async () => {
    fake = new FakeGithub(TOKEN);
    fake.repos = [{ fullName: 'octo/one', cloneUrl: 'https://github.com/octo/one.git', ownerId: 1 }];
    await fake.start();
    const bin = join(root, 'status-bin');
    state = join(root, 'status-helper');
    mkdirSync(bin);
    mkdirSync(state);
    credentialManager(bin, state, TOKEN);
    const repo = makeRepo(root, 'status');
    vorn = await startHeadless({
      env: () => githubServices(fake.base),
      prepare: (home, config) => {
        writeFileSync(join(home, '.gitconfig'), `[credential]\n\thelper = ${join(bin, 'git-credential-manager')}\n[user]\n\tname = T\n\temail = t@x\n`);
        writeFileSync(join(config, 'settings.json'), JSON.stringify({ lastSeenVersion: projectVersion(), openTabs: [repo], lastOpenRepo: repo }));
      },
    });
    page = await openWindow(browser, vorn, { first: true });
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.waitForSelector(`[data-repo-view="${repo}"]`);
    await openProfiles(page);
  });

  afterAll(async () => {
    await page?.close();
    await vorn?.stop();
    await fake?.stop();
  });

  const status = () => page.locator('[data-github-status]');
  const shots = async (name: string) => {
    for (const [width, height] of [[1440, 900], [1100, 700]] as const) {
      await page.setViewportSize({ width, height });
      await shoot(page, `${name}-${width}`);
    }
    await page.setViewportSize({ width: 1440, height: 900 });
  };

  it('checks the saved login, signs in through the credential manager, and a cancel stops the sign-in', async () => {
    await page.getByRole('button', { name: '+ New profile' }).click();
    await page.getByRole('textbox', { name: 'Profile name' }).fill('Octo');
    await page.getByRole('textbox', { name: 'Name in commits' }).fill('Octo Cat');
    await page.getByRole('textbox', { name: 'Email' }).fill('octo@example.com');
    await page.getByRole('textbox', { name: 'GitHub account' }).fill('octo');
    // A new profile has no saved login to check.
    expect(await status().count()).toBe(0);
    await page.getByRole('button', { name: 'Save profile' }).click();
    await expect.poll(() => status().textContent()).toBe('Not signed inSign in');
    await shots('github-signed-out');

    await status().getByRole('button', { name: 'Sign in' }).click();
    await expect.poll(() => status().textContent()).toBe('Finish signing in in your browser…Cancel');
    await expect.poll(() => readFileSync(join(state, 'waiting.pid'), 'utf8').trim()).toMatch(/^\d+$/);
    await shots('github-signing-in');
    await status().getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => status().textContent()).toBe('Not signed inSign in');
    rmSync(join(state, 'waiting.pid'));

    await status().getByRole('button', { name: 'Sign in' }).click();
    await expect.poll(() => readFileSync(join(state, 'waiting.pid'), 'utf8').trim()).toMatch(/^\d+$/);
    writeFileSync(join(state, 'release'), '');
    await expect.poll(() => status().textContent()).toBe('Signed in');
    await shots('github-signed-in');
    // Another login in the field hides the saved one's status; the saved one shows it again.
    await page.getByRole('textbox', { name: 'GitHub account' }).fill('someone-else');
    await status().waitFor({ state: 'detached' });
    await page.getByRole('textbox', { name: 'GitHub account' }).fill('octo');
    await expect.poll(() => status().textContent()).toBe('Signed in');
  });

  /** Where the status's own words and buttons wrap or are cut, at both window sizes, with both looks shot. */
  const crampedAt = async (name: string) => {
    const cramped: string[] = [];
    for (const [width, height] of [[1440, 900], [1100, 700]] as const) {
      await page.setViewportSize({ width, height });
      cramped.push(...(await crampedButtons(status())));
      const state = status().locator('.vorn-github-state');
      const lines = (await state.count()) === 0 ? 1 : await state.evaluate((el) => {
        const words = document.createRange();
        words.selectNodeContents(el);
        return new Set([...words.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
      });
      if (lines > 1) cramped.push((await state.textContent())!);
      await shoot(page, `${name}-${width}`);
    }
    await page.setViewportSize({ width: 1440, height: 900 });
    return cramped;
  };
  const recheck = async () => {
    await page.getByRole('textbox', { name: 'GitHub account' }).fill('someone-else');
    await status().waitFor({ state: 'detached' });
    await page.getByRole('textbox', { name: 'GitHub account' }).fill('octo');
  };

  it('keeps a failed sign-in\'s "Sign in" and "Not signed in" whole beside their sentences, and shows the command to run as code', async () => {
    // Signed out again; a sign-in whose credential manager dies fails.
    rmSync(join(state, 'stored'));
    rmSync(join(state, 'waiting.pid'), { force: true });
    await recheck();
    await expect.poll(() => status().textContent()).toBe('Not signed inSign in');
    await status().getByRole('button', { name: 'Sign in' }).click();
    const waiting = () => readFileSync(join(state, 'waiting.pid'), 'utf8').trim();
    await expect.poll(waiting).toMatch(/^\d+$/);
    process.kill(Number(waiting()), 'SIGKILL');
    await expect.poll(() => status().getAttribute('data-github-status')).toBe('signInFailed');
    expect(await crampedAt('github-sign-in-failed')).toEqual([]);
    rmSync(join(state, 'waiting.pid'));

    // Without a credential manager Vorn cannot sign in: it says how, with the command as code.
    const gitconfig = join(vorn.home, '.gitconfig');
    writeFileSync(gitconfig, readFileSync(gitconfig, 'utf8').replace(/^\[credential\]\n\thelper = .*\n/m, ''));
    await recheck();
    await expect.poll(() => status().textContent()).toBe('Not signed inSign in with your credential manager or gh auth login.');
    expect(await status().locator('code').textContent()).toBe('gh auth login');
    expect(await crampedAt('github-no-manager')).toEqual([]);
  });
});
