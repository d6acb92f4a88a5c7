// The refs sidebar and the reference menus against `vorn --headless`, checked with git: a
// double click checks a branch out, a checkout over local changes is retried with a stash,
// an unmerged branch goes after "Delete anyway", a branch label dropped on the checked-out
// one merges it, and a tag made from a commit's menu is pushed to a file:// remote.

import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { ROOT, dragBranch, fetchAll, git, makeRepo, openWindow, projectVersion, startBrowser, startHeadless, type Browser, type Headless } from './support';

/** Screenshots of the sidebar, light and dark. */
export const ARTIFACTS = join(ROOT, 'build/e2e-artifacts/refs');

let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await startBrowser();
  root = mkdtempSync(join(tmpdir(), 'vorn-e2e-refs-'));
  mkdirSync(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  rmSync(root, { recursive: true, force: true });
});

const lines = (edit: Record<number, string> = {}) => Array.from({ length: 20 }, (_, i) => edit[i + 1] ?? `line ${i + 1}`).join('\n') + '\n';

function commit(repo: string, file: string, text: string, message: string) {
  writeFileSync(join(repo, file), text);
  git(repo, 'add', file);
  git(repo, 'commit', '-q', '-m', message);
}

const head = (repo: string) => git(repo, 'symbolic-ref', 'HEAD').trim();

describe('the refs sidebar and reference menus', () => {
  let repo: string;
  let remote: string;
  let vorn: Headless;
  let page: Page;
  const tree = () => page.getByRole('tree', { name: 'Branches and tags' });
  const item = (name: string) => tree().locator(`[data-item="${name}"]`);
  const menuItem = (label: string) => page.getByRole('menuitem', { name: label, exact: true });
  const topicHold = () => join(root, 'topic-hold');
  const topicRelease = () => join(root, 'topic-release');

  beforeAll(async () => {
    repo = makeRepo(root, 'refs');
    git(repo, 'config', 'user.name', 'Tester');
    git(repo, 'config', 'user.email', 'tester@example.com');
    commit(repo, 'shared.txt', lines(), 'shared file');
    remote = join(root, 'origin.git');
    git(root, 'init', '-q', '--bare', remote);
    git(repo, 'remote', 'add', 'origin', `file://${remote}`);
    git(repo, 'push', '-q', 'origin', 'main');
    // The remote-only tag names a commit no branch reaches, so the tab's automatic fetch does
    // not bring it along with main.
    const tagged = git(remote, 'commit-tree', '-p', 'main', '-m', 'only on the remote', 'main^{tree}').trim();
    git(remote, 'tag', 'remote-only', tagged);
    git(repo, 'branch', 'feature/a/b');
    // Changes the far end of the shared file, so a local edit at its top survives the switch.
    git(repo, 'checkout', '-q', '-b', 'far-edit');
    commit(repo, 'shared.txt', lines({ 20: 'line 20 on far-edit' }), 'far edit');
    git(repo, 'checkout', '-q', '-b', 'topic', 'main');
    commit(repo, 'topic.txt', 'topic\n', 'topic work');
    git(repo, 'checkout', '-q', '-b', 'merge-me', 'main');
    commit(repo, 'merged.txt', 'merged\n', 'to be merged');
    git(repo, 'checkout', '-q', 'main');
    git(repo, 'worktree', 'add', '-q', '-b', 'held', join(root, 'refs-held'));
    const vornRun = await startHeadless({
      prepare: (_home, config) => writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion() })),
    });
    vorn = vornRun;
    page = await openWindow(browser, vorn, { first: true });
    await page.waitForSelector(`[data-repo-view="${repo}"]`);
  });

  afterAll(async () => {
    // A case that failed while git was held lets it go.
    writeFileSync(topicRelease(), '');
    await page?.close();
    await vorn?.stop();
  });

  it('shows feature/a/b under the folders feature and a, in light and dark screenshots', async () => {
    await item('feature/a/b').waitFor();
    await expect.poll(() => item('feature/a/b').getAttribute('data-parent')).toBe('local/feature/a');
    await expect.poll(() => tree().locator('[data-key="local/feature/a"]').getAttribute('aria-level')).toBe('3');
    await tree().locator('[data-remote="origin"]').waitFor();
    // A tag that only the remote has is listed muted, without a commit here.
    await item('remote-only').waitFor();
    await expect.poll(() => item('remote-only').getAttribute('class')).toContain('vorn-refs-muted');
    await expect.poll(() => item('remote-only').getAttribute('data-sha')).toBeNull();
    await expect.poll(() => item('remote-only').textContent()).toBe('remote-only, only on origin');
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await page.locator('[data-panel="sidebar"]').screenshot({ path: join(ARTIFACTS, `sidebar-${scheme}.png`) });
    }
    await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
    // A collapsed folder stays collapsed while the sidebar is hidden and shown again.
    await tree().locator('[data-key="local/feature"]').click();
    await item('feature/a/b').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Hide sidebar' }).click();
    await page.getByRole('button', { name: 'Show sidebar' }).click();
    await item('main').waitFor();
    await expect.poll(() => item('feature/a/b').count()).toBe(0);
    await tree().locator('[data-key="local/feature"]').press('ArrowRight');
    await item('feature/a/b').waitFor();
  });

  it('selects a branch\'s commit in the graph on a click', async () => {
    const sha = git(repo, 'rev-parse', 'topic').trim();
    await item('topic').click();
    const row = page.getByRole('listbox', { name: 'Commits' }).locator(`[data-sha="${sha}"]`);
    await expect.poll(() => row.getAttribute('aria-selected')).toBe('true');
  });

  it('checks out a branch on a double click', async () => {
    await item('feature/a/b').dblclick();
    await expect.poll(() => head(repo)).toBe('refs/heads/feature/a/b');
    await expect.poll(() => item('feature/a/b').getAttribute('data-ref-kind')).toBe('currentBranch');
    await item('main').dblclick();
    await expect.poll(() => head(repo)).toBe('refs/heads/main');
  });

  it('retries a checkout over local changes with a stash, and the changes stay', async () => {
    await expect.poll(() => item('main').getAttribute('data-ref-kind')).toBe('currentBranch');
    writeFileSync(join(repo, 'shared.txt'), lines({ 1: 'line 1 edited here' }));
    // The Changes panel shows while the working-changes row is selected.
    await page.getByRole('listbox', { name: 'Commits' }).locator('[data-sha="wip"]').click();
    await page.getByRole('listbox', { name: 'Unstaged files' }).locator('[data-path="shared.txt"]').waitFor();
    await item('far-edit').dblclick();
    await page.getByText('Your local changes would be overwritten.').waitFor();
    expect(head(repo)).toBe('refs/heads/main');
    await page.getByRole('button', { name: 'Stash and retry' }).click();
    await expect.poll(() => head(repo)).toBe('refs/heads/far-edit');
    // The stash comes back after the switch.
    await expect.poll(() => git(repo, 'stash', 'list').trim()).toBe('');
    await expect.poll(() => readFileSync(join(repo, 'shared.txt'), 'utf8')).toBe(lines({ 1: 'line 1 edited here', 20: 'line 20 on far-edit' }));
    // Back to main with the edit put away, for the next cases.
    git(repo, 'checkout', '-q', '--', 'shared.txt');
    await expect.poll(() => item('far-edit').getAttribute('data-ref-kind')).toBe('currentBranch');
    await item('main').dblclick();
    await expect.poll(() => head(repo)).toBe('refs/heads/main');
  });

  it('deletes an unmerged branch after "Delete anyway", fading its commit and selecting the one it grew from', async () => {
    const tip = git(repo, 'rev-parse', 'topic').trim();
    const base = git(repo, 'rev-parse', 'topic~1').trim();
    const commits = page.getByRole('listbox', { name: 'Commits' });
    await item('topic').click();
    await expect.poll(() => commits.locator(`[data-sha="${tip}"]`).getAttribute('aria-selected')).toBe('true');
    await item('topic').click({ button: 'right' });
    await menuItem('Delete topic…').click();
    await page.getByRole('alertdialog', { name: 'Delete branch topic?' }).getByRole('button', { name: 'Delete' }).click();
    const again = page.getByRole('alertdialog', { name: "topic has commits that aren't on any other branch. Delete anyway?" });
    await again.waitFor();
    expect(git(repo, 'branch', '--list', 'topic').trim()).toBe('topic');
    // Whether the commit was drawn as leaving with its branch, and drawn plain again before it went.
    await page.evaluate((sha) => {
      const w = window as unknown as { sawLeaving: boolean; backAfter: boolean };
      w.sawLeaving = false;
      w.backAfter = false;
      new MutationObserver(() => {
        const row = document.querySelector(`[role="listbox"][aria-label="Commits"] [data-sha="${sha}"]`);
        if (row?.hasAttribute('data-leaving') && row.getAttribute('title') === 'Deleting its branch…') w.sawLeaving = true;
        else if (row && w.sawLeaving) w.backAfter = true;
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    }, tip);
    // git is held once the branch is gone (the packed-refs step comes first and passes), so
    // the refs are listed without it before the deletion answers: the commit keeps leaving
    // through that gap, as it does on a loaded machine where git is slow to finish.
    const hold = topicHold();
    const release = topicRelease();
    const hook = join(repo, '.git/hooks/reference-transaction');
    writeFileSync(hook, `#!/bin/sh\n[ -f '${hold}' ] && [ ! -e '${repo}/.git/refs/heads/topic' ] || exit 0\nwhile [ ! -f '${release}' ]; do sleep 0.05; done\nexit 0\n`);
    chmodSync(hook, 0o755);
    writeFileSync(hold, '');
    await again.getByRole('button', { name: 'Delete anyway' }).click();
    await expect.poll(() => git(repo, 'branch', '--list', 'topic').trim()).toBe('');
    await item('topic').waitFor({ state: 'detached' });
    writeFileSync(release, '');
    await commits.locator(`[data-sha="${tip}"]`).waitFor({ state: 'detached' });
    rmSync(hook);
    rmSync(hold);
    const seen = await page.evaluate(() => {
      const w = window as unknown as { sawLeaving: boolean; backAfter: boolean };
      return { sawLeaving: w.sawLeaving, backAfter: w.backAfter };
    });
    expect(seen).toEqual({ sawLeaving: true, backAfter: false });
    await expect.poll(() => commits.locator('[aria-selected="true"]').getAttribute('data-sha')).toBe(base);
  });

  it('merges a branch label dropped on the checked-out branch', async () => {
    await dragBranch(page, 'merge-me', 'main');
    await menuItem('Merge merge-me into main').click();
    const tip = git(repo, 'rev-parse', 'merge-me').trim();
    await expect.poll(() => git(repo, 'rev-list', '--parents', '-n', '1', 'HEAD').trim().split(' ').slice(1)).toContain(tip);
    expect(head(repo)).toBe('refs/heads/main');
    // git has made the commit before the tab has the merge's answer, and until then the tab
    // refuses the next case's tag: the case ends once the toolbar takes commands again.
    await expect.poll(() => page.locator(`[data-repo-view="${repo}"] [data-tool="branch"]`).getAttribute('aria-disabled')).toBeNull();
  });

  it('creates a tag from a commit\'s menu and pushes it to origin', async () => {
    const sha = git(repo, 'rev-parse', 'HEAD').trim();
    const row = page.getByRole('listbox', { name: 'Commits' }).locator(`[data-sha="${sha}"]`).first();
    await row.locator('.vorn-cell').last().click({ button: 'right' });
    await menuItem('Create tag here…').click();
    const dialog = page.getByRole('dialog', { name: `New tag at ${sha.slice(0, 7)}` });
    await dialog.getByRole('textbox', { name: 'Tag name' }).fill('v1.0');
    await dialog.getByRole('button', { name: 'Create' }).click();
    // The background fetch may have brought the remote's own tag meanwhile.
    await expect.poll(() => git(repo, 'tag', '--list').trim().split('\n')).toContain('v1.0');
    await item('v1.0').click({ button: 'right' });
    await menuItem('Push v1.0 to origin').click();
    await expect.poll(() => git(repo, 'ls-remote', '--tags', 'origin')).toContain(`${sha}\trefs/tags/v1.0`);
    await expect.poll(() => item('v1.0').textContent()).toBe('v1.0, on origin');
  });

  it('creates and checks out a branch from the toolbar\'s Branch dialog, refusing a bad name first', async () => {
    await page.locator('[data-tool="branch"]').click();
    const dialog = page.getByRole('dialog', { name: 'New branch at main' });
    const name = dialog.getByRole('textbox', { name: 'Branch name' });
    await name.fill('bad name');
    await dialog.getByText("Branch names can't contain spaces or ~ ^ : ? * [ \\").waitFor();
    await expect.poll(() => dialog.getByRole('button', { name: 'Create' }).isDisabled()).toBe(true);
    await name.fill('merge-me');
    await dialog.getByText('A branch with that name already exists').waitFor();
    await name.fill('from-toolbar');
    await name.press('Enter');
    await expect.poll(() => head(repo)).toBe('refs/heads/from-toolbar');
    expect(git(repo, 'rev-parse', 'from-toolbar')).toBe(git(repo, 'rev-parse', 'main'));
  });

  it('opens the tab of the worktree that holds a branch instead of checking it out', async () => {
    const before = head(repo);
    await item('held').dblclick();
    await page.locator('[data-repo-view$="/refs-held"]').waitFor({ state: 'attached' });
    expect(head(repo)).toBe(before);
  });
});

/** Both looks at the largest and the smallest window the program opens. */
async function shotsAt(page: Page, name: string): Promise<void> {
  for (const [width, height] of [[1440, 900], [1100, 700]] as const) {
    await page.setViewportSize({ width, height });
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await page.screenshot({ path: join(ARTIFACTS, `${name}-${width}-${scheme}.png`) });
    }
  }
  await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
  await page.setViewportSize({ width: 1440, height: 900 });
}

describe('deleting a branch and checking out a diverged remote branch', () => {
  let repo: string;
  let bare: string;
  let vorn: Headless;
  let page: Page;
  const tree = () => page.getByRole('tree', { name: 'Branches and tags' });
  const item = (name: string) => tree().locator(`[data-item="${name}"]`);
  const menuItem = (label: string) => page.getByRole('menuitem', { name: label, exact: true });
  const hold = () => join(root, 'leave-hold');
  const release = () => join(root, 'leave-release');

  beforeAll(async () => {
    repo = makeRepo(root, 'leave');
    git(repo, 'config', 'user.name', 'Tester');
    git(repo, 'config', 'user.email', 'tester@example.com');
    bare = join(root, 'leave.git');
    git(root, 'init', '-q', '--bare', bare);
    git(repo, 'remote', 'add', 'origin', `file://${bare}`);
    git(repo, 'push', '-q', 'origin', 'main');
    git(repo, 'checkout', '-q', '-b', 'gone');
    commit(repo, 'gone.txt', 'gone\n', 'only on gone');
    git(repo, 'checkout', '-q', '-b', 'dev', 'main');
    commit(repo, 'dev.txt', 'dev\n', 'dev one');
    git(repo, 'push', '-q', '-u', 'origin', 'dev');
    commit(repo, 'mine.txt', 'mine\n', 'my own');
    git(repo, 'checkout', '-q', 'main');
    // While the test holds it, every ref update waits: the deletion stays under way.
    const hook = join(repo, '.git/hooks/reference-transaction');
    writeFileSync(hook, `#!/bin/sh\n[ -f '${hold()}' ] || exit 0\nwhile [ ! -f '${release()}' ]; do sleep 0.05; done\nexit 0\n`);
    chmodSync(hook, 0o755);
    vorn = await startHeadless({
      prepare: (_home, config) => writeFileSync(join(config, 'settings.json'), JSON.stringify({ openTabs: [repo], lastOpenRepo: repo, lastSeenVersion: projectVersion() })),
    });
    page = await openWindow(browser, vorn, { first: true });
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.waitForSelector(`[data-repo-view="${repo}"]`);
  });

  afterAll(async () => {
    writeFileSync(release(), '');
    await page?.close();
    await vorn?.stop();
  });

  it('says in the details that the selected commit leaves the graph with the branch being deleted', async () => {
    const tip = git(repo, 'rev-parse', 'gone').trim();
    const commits = page.getByRole('listbox', { name: 'Commits' });
    await item('gone').click();
    await expect.poll(() => commits.locator(`[data-sha="${tip}"]`).getAttribute('aria-selected')).toBe('true');
    const details = page.getByRole('complementary', { name: 'Commit details' });
    await details.getByRole('heading', { name: 'only on gone' }).waitFor();
    await item('gone').click({ button: 'right' });
    await menuItem('Delete gone…').click();
    await page.getByRole('alertdialog', { name: 'Delete branch gone?' }).getByRole('button', { name: 'Delete' }).click();
    const again = page.getByRole('alertdialog', { name: "gone has commits that aren't on any other branch. Delete anyway?" });
    await again.waitFor();
    writeFileSync(hold(), '');
    await again.getByRole('button', { name: 'Delete anyway' }).click();
    const strip = details.getByRole('status').filter({ hasText: 'Leaves the graph with gone.' });
    await strip.waitFor();
    expect(await strip.locator('.vorn-spinner').count()).toBe(1);
    await expect.poll(() => details.getByRole('heading', { name: 'only on gone' }).getAttribute('class')).toContain('vorn-leaving');
    await shotsAt(page, 'leaves-with');
    writeFileSync(release(), '');
    await expect.poll(() => git(repo, 'branch', '--list', 'gone').trim()).toBe('');
    await commits.locator(`[data-sha="${tip}"]`).waitFor({ state: 'detached' });
    rmSync(hold());
    rmSync(release());
    await page.locator('.vorn-leaving-strip').waitFor({ state: 'detached' });
  });

  it('says what rebasing and resetting do with the local commits, and when the remote branch was force-pushed', async () => {
    const remoteRow = tree().locator('[data-ref="refs/remotes/origin/dev"]');
    // The remote branch gains a commit of its own.
    const d1 = git(repo, 'rev-parse', 'origin/dev').trim();
    const r1 = git(bare, 'commit-tree', '-p', d1, '-m', 'theirs', `${d1}^{tree}`).trim();
    git(bare, 'update-ref', 'refs/heads/dev', r1);
    // The program's own Fetch: a git fetch of the test's own can meet the tab's background fetch
    // of the same remote branch, and git then refuses the later one.
    await fetchAll(page);
    await expect.poll(() => remoteRow.getAttribute('data-sha')).toBe(r1);
    await remoteRow.dblclick();
    const rebase = page.getByRole('menuitem', { name: /^Rebase dev onto origin\/dev/ });
    const reset = page.getByRole('menuitem', { name: /^Reset dev to origin\/dev…/ });
    await expect.poll(() => rebase.textContent()).toBe('Rebase dev onto origin/devPuts your commit on top');
    await expect.poll(() => reset.textContent()).toBe('Reset dev to origin/dev…Drops your commit');
    await shotsAt(page, 'remote-choice');
    // A press outside closes the menu.
    await page.mouse.click(700, 700);
    await rebase.waitFor({ state: 'detached' });

    // Then it is force-pushed to a history without the commit the local branch grew from.
    const main = git(repo, 'rev-parse', 'main').trim();
    const r2 = git(bare, 'commit-tree', '-p', main, '-m', 'rewritten', `${main}^{tree}`).trim();
    git(bare, 'update-ref', 'refs/heads/dev', r2);
    await fetchAll(page);
    await expect.poll(() => remoteRow.getAttribute('data-sha')).toBe(r2);
    await remoteRow.dblclick();
    await expect.poll(() => rebase.textContent()).toBe('Rebase dev onto origin/devorigin/dev was force-pushed. Puts your commit on top');
    await expect.poll(() => reset.textContent()).toBe('Reset dev to origin/dev…Drops your commit');
    await shotsAt(page, 'remote-choice-forced');
    await page.mouse.click(700, 700);
    await rebase.waitFor({ state: 'detached' });
    expect(git(repo, 'rev-parse', 'dev').trim()).not.toBe(r2);
  });

  it('takes a double click on a choice as one click: the question it opens keeps the focus', async () => {
    const remoteRow = tree().locator('[data-ref="refs/remotes/origin/dev"]');
    const rebase = page.getByRole('menuitem', { name: /^Rebase dev onto origin\/dev/ });
    const reset = page.getByRole('menuitem', { name: /^Reset dev to origin\/dev…/ });
    const dev = git(repo, 'rev-parse', 'dev').trim();
    await remoteRow.dblclick();
    await reset.dblclick();
    const question = page.getByRole('alertdialog').filter({ hasText: 'Reset dev to origin/dev?' });
    await question.waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Cancel');
    await shotsAt(page, 'remote-choice-question');
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
    expect(git(repo, 'rev-parse', 'dev').trim()).toBe(dev);

    // A double click on the rebase runs it, on dev.
    await remoteRow.dblclick();
    await rebase.dblclick();
    await expect.poll(() => git(repo, 'merge-base', '--is-ancestor', 'origin/dev', 'dev') === '' && head(repo)).toBe('refs/heads/dev');
  });
});
