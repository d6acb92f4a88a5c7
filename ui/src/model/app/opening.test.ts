import { describe, expect, it } from 'vitest';
import type { Api } from '../../api/client';
import type { RepoSummary } from '../../api/library';
import { NO_PICKER } from '../../api/shell/protocol';
import { VornApiError } from '../../lib/error';
import type { TabsStore } from './tabs';
import { RepoOpening } from './opening';

const repo = (path: string): RepoSummary => ({ path, name: path.slice(1), alias: null, headBranch: 'main', isDetached: false, mainPath: path });

/** An API whose opens and picks wait until the test settles them. */
function pendingApi() {
  const opens: { path: string; ok(r: RepoSummary): void; fail(e: unknown): void }[] = [];
  const picks: ((folder: string | null) => void)[] = [];
  const api = {
    openRepo: (path: string) => new Promise<RepoSummary>((ok, fail) => opens.push({ path, ok, fail })),
    pickFolder: () => new Promise<string | null>((ok) => picks.push(ok)),
    loadSettings: () => Promise.resolve({ cloneParent: '/clones' }),
  } as unknown as Api;
  const opened: string[] = [];
  const tabs = { open: (r: RepoSummary) => opened.push(r.path) } as unknown as TabsStore;
  return { opening: new RepoOpening(api, tabs), opens, picks, opened };
}

/** An API whose shell shows no folder picker. */
function noPickerApi() {
  const opens: string[] = [];
  const api = {
    openRepo: (path: string) => {
      opens.push(path);
      return Promise.resolve(repo(path));
    },
    pickFolder: () => Promise.reject(new VornApiError('io', NO_PICKER)),
    loadSettings: () => Promise.resolve({ cloneParent: '/clones' }),
  } as unknown as Api;
  const tabs = { open: () => undefined } as unknown as TabsStore;
  return { opening: new RepoOpening(api, tabs), opens };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('opening repositories from the window', () => {
  it('is busy while an open runs, and keeps a failure with the boot result it failed under', async () => {
    const { opening, opens, opened } = pendingApi();
    const boot = { screen: 'start' };
    opening.result = boot;
    opening.openPath('/gone');
    expect(opening.get().busy).toBe(true);
    // A result that arrives meanwhile does not take the failure over.
    opening.result = { screen: 'main' };
    opens[0]!.fail(new VornApiError('io', 'no such folder'));
    await settle();
    expect(opening.get()).toMatchObject({ busy: false, openError: { kind: 'io', how: 'open', under: boot } });
    opening.openPath('/here');
    opens[1]!.ok(repo('/here'));
    await settle();
    expect(opened).toEqual(['/here']);
    expect(opening.get().openError).toBeNull();
  });

  it('drops the answer of a pick that a newer dialog request replaced, and opens the init view for a folder that is no repository', async () => {
    const { opening, opens, picks, opened } = pendingApi();
    opening.openFolder();
    picks[0]!('/first');
    await settle();
    expect(opens.map((o) => o.path)).toEqual(['/first']);
    opening.showDialog(null);
    opens[0]!.ok(repo('/first'));
    await settle();
    expect(opened).toEqual([]);

    opening.openFolder();
    picks[1]!('/plain');
    await settle();
    opens[1]!.fail(new VornApiError('notARepo', 'not a repository'));
    await settle();
    expect(opening.get().dialog).toMatchObject({ initPath: '/plain' });
    expect(opened).toEqual([]);
  });

  it('asks for a typed path where the shell shows no folder picker, in the repository dialog\'s place', async () => {
    const { opening, opens } = noPickerApi();
    opening.showDialog({ view: { kind: 'url' } } as never);
    opening.openFolder();
    await settle();
    expect(opening.get()).toMatchObject({ askPath: true, dialog: null });
    expect(opens).toEqual([]);
    opening.openTyped('/srv/code');
    await settle();
    expect(opens).toEqual(['/srv/code']);
    expect(opening.get().askPath).toBe(false);
    // A newer request closes the question; a cancelled one leaves nothing open.
    opening.openFolder();
    await settle();
    opening.showDialog(null);
    expect(opening.get().askPath).toBe(false);
    opening.openFolder();
    await settle();
    opening.closePathAsk();
    expect(opening.get()).toMatchObject({ askPath: false, dialog: null });
  });
});
