// Opening repositories from the window: a path from the library, a picked or handed-over
// folder (one that is no repository opens the init view), a moved repository located again,
// the repository dialog's request and the folder clones go to. One open at a time shows as
// busy; a newer dialog request drops the answer of an older pick.

import type { Api } from '../../api/client';
import type { RepoSummary } from '../../api/library';
import { reportFailure, toApiError, type VornErrorKind } from '../../lib/error';
import { Store } from '../../lib/store';
import { cloneRequest, dialogRequest, openFailureNotice, type DialogRequest } from '../dialogs/repoDialog';
import { quitRows, type CloneJob } from '../dialogs/cloneJobs';
import { chooseFolder } from '../dialogs/typedFolder';
import type { AppStores } from './appStores';
import type { TabsStore } from './tabs';

export interface OpenError {
  kind: VornErrorKind;
  how: 'open' | 'reopen';
}

export interface OpeningView {
  busy: boolean;
  /** The last open that failed, and the boot result it failed under. */
  openError: (OpenError & { under: unknown }) | null;
  dialog: DialogRequest | null;
  cloneParent: string | null;
  /** "Open from disk…" asks for a typed path: the shell shows no folder picker. */
  askPath: boolean;
}

export class RepoOpening extends Store<OpeningView> {
  private dialogSeq = 0;
  /** The boot result shown now, set by the window as it draws: an open's failure belongs to it. */
  result: unknown = null;
  stores: AppStores | null = null;

  constructor(
    private readonly api: Api,
    private readonly tabs: TabsStore,
  ) {
    super({ busy: false, openError: null, dialog: null, cloneParent: null, askPath: false });
  }

  private change(part: Partial<OpeningView>): void {
    this.set({ ...this.get(), ...part });
  }

  private failed(error: unknown, under: unknown): void {
    this.change({ openError: { kind: toApiError(error).kind, how: 'open', under } });
  }

  /** Busy until `work` settles. */
  busyWhile(work: Promise<unknown>): void {
    this.change({ busy: true });
    void work.finally(() => this.change({ busy: false }));
  }

  setCloneParent(cloneParent: string | null): void {
    this.change({ cloneParent });
  }

  clearError = (): void => this.change({ openError: null });

  opened = (repo: RepoSummary): void => {
    this.clearError();
    this.tabs.open(repo);
  };

  openPath = (path: string): void => {
    const under = this.result;
    this.busyWhile(this.api.openRepo(path).then(this.opened, (error) => this.failed(error, under)));
  };

  showDialog = (request: DialogRequest | null): void => {
    this.dialogSeq++;
    this.change({ dialog: request, askPath: false });
  };

  private reloadSettings(): void {
    this.api.loadSettings().then(
      (settings) => this.setCloneParent(settings.cloneParent),
      (e) => reportFailure('loadSettings', toApiError(e).kind),
    );
  }

  /** A repository opened from the dialog: it closes unless clones still run. */
  openedFromDialog = (repo: RepoSummary, keep: boolean): void => {
    if (!keep) this.showDialog(null);
    this.opened(repo);
    this.reloadSettings();
  };

  /** A picked or handed-over folder: a folder that is no repository opens the init view. */
  openPicked = (folder: string): void => {
    const seq = ++this.dialogSeq;
    const dialogShown = this.get().dialog !== null;
    const stores = this.stores;
    this.busyWhile(
      this.api.openRepo(folder).then(
        (repo) => {
          if (seq !== this.dialogSeq) return;
          const keep = dialogShown && stores !== null && quitRows(stores.clones.jobs()).length > 0;
          this.openedFromDialog(repo, keep);
        },
        (error) => {
          if (seq !== this.dialogSeq) return;
          this.showDialog(dialogRequest('init', { initPath: folder, notice: openFailureNotice(folder, toApiError(error).kind) }));
        },
      ),
    );
  };

  /** The dialog on one clone, or on the clones in general. */
  showClone = (job: CloneJob | null): void => this.showDialog(cloneRequest(job));

  /** The GitHub view, owner "All", filtered by a query. */
  searchGithub = (query: string): void => this.showDialog(dialogRequest('github', { githubQuery: query }));

  /** "Open from disk…": the folder picker, or a typed path where the shell shows none. */
  openFolder = (): void => {
    const seq = ++this.dialogSeq;
    void chooseFolder(this.api).then((choice) => {
      if (seq !== this.dialogSeq) return;
      if (choice.kind === 'picked') this.openPicked(choice.path);
      // The path question takes the repository dialog's place, as the picker would cover it.
      else if (choice.kind === 'typePath') this.change({ dialog: null, askPath: true });
    });
  };

  /** A typed path, already checked, opened as a picked folder is. */
  openTyped = (folder: string): void => {
    this.change({ askPath: false });
    this.openPicked(folder);
  };

  closePathAsk = (): void => this.change({ askPath: false });

  /** A repository that moved: its new folder is picked, opened, and its settings follow it. */
  locate = (oldPath: string): void => {
    const { stores, result } = this;
    this.api.pickFolder().then(
      (folder) => {
        if (!folder) return;
        this.busyWhile(
          this.api.openRepo(folder).then(
            (repo) => {
              stores?.repoSettings.relocate(oldPath, repo.path).catch((e) => reportFailure('relocateRepo', toApiError(e).kind));
              this.opened(repo);
            },
            (error) => this.failed(error, result),
          ),
        );
      },
      () => undefined,
    );
  };

  /** A clone of the start page opened as a repository, or its dialog when that fails. */
  openClone = (job: CloneJob): void => {
    this.stores?.clones.open(job.id).then(this.opened, () => this.showClone(job));
  };

  /** The paths the program was started on or handed since; the last one opens. */
  takeLaunchPaths = (): void => {
    this.api.takeLaunchPaths().then(
      (paths) => {
        const last = paths[paths.length - 1];
        if (last !== undefined) this.openPicked(last);
      },
      (e) => reportFailure('takeLaunchPaths', toApiError(e).kind),
    );
  };

  onLaunchPath(): () => void {
    return this.api.onLaunchPath(() => this.takeLaunchPaths());
  }
}
