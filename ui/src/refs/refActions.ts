// The per-tab controller behind the reference menus, drop menus and small dialogs: one
// overlay at a time, what each menu choice does, the checkout rule of a double click, and
// the deletions that take more than one step (a branch and its remote branch, a worktree and
// its branch, a tag here and on a remote) with the leaving marks that fade them meanwhile.

import type { Api } from '../api/client';
import type { NeedsCheckoutReason } from '../api/squash';
import type { DropOptions, OpResult, RefList, RepoStatus, TrackingRecord } from '../api/types';
import { branchNameProblem } from '../lib/refs';
import { folderName } from '../lib/names';
import { Store } from '../lib/store';
import type { Notice, Op } from '../model/repo/operations';
import type { NetOp } from '../model/repo/sync';
import { LeavingRefs, remoteRootKey, remoteTagKey } from '../model/refs/leaving';
import { cleanText, deletePrompt } from '../model/terminal/prompts';
import { entryTexts, type ChangeRequest } from '../model/terminal/entry';
import { upstreamRemote, type AiAskRequest, type DropLabel, type DropState, type MenuSubject, type RefAction } from './refMenus';
import { CONFIRM_TEXTS, NAME_PROBLEMS } from '../model/refs/texts';
import { readDropOptions } from '../model/refs/dropOptions';

export type Point = { x: number; y: number };

export type Layer =
  | { layer: 'menu'; subject: MenuSubject }
  | { layer: 'drop'; source: DropLabel; target: DropLabel; options: DropOptions | 'failed' }
  | { layer: 'remoteChoice'; remote: string; name: string; local: number; rewritten: boolean }
  | { layer: 'rebaseChoice'; branch: string; onto: DropLabel; reason: NeedsCheckoutReason | null }
  | { layer: 'create'; sha: string; short: string }
  | { layer: 'rename'; name: string }
  | { layer: 'tag'; sha: string; short: string }
  | { layer: 'remote'; editing: string | null }
  | { layer: 'upstream'; branch: string }
  | { layer: 'confirm'; text: string; button: string; run: () => void }
  | { layer: 'change'; request: ChangeRequest };

export type Overlay = Layer & { at: Point; opener: HTMLElement | null; epoch: number };

export interface RefActionsView {
  overlay: Overlay | null;
  /** The drop options of the open menu's subject against the checked-out branch. */
  drop: DropState;
}

type RunResult = { ok: boolean; error?: string; answer?: OpResult } | null;

/** The tab's one network slot (its synchronisation runner); a refused request answers null. */
export interface NetworkSlot {
  attempt(op: NetOp, deletionFailed?: (failed: boolean) => void): Promise<{ value: unknown } | null>;
  /** A remote configuration change, kept apart from fetches and pushes. */
  whileIdle<T>(task: () => Promise<T>): Promise<T | null>;
}

export interface RefActionsDeps {
  path: string;
  /** Where a drop's choices are asked for. */
  api: Pick<Api, 'dropOptions'>;
  run(op: Op, options?: { handled?: readonly string[] }): Promise<RunResult>;
  sync: NetworkSlot;
  report(notice: Notice): void;
  leaving: LeavingRefs;
  refs(): RefList | null;
  status(): RepoStatus | null;
  tracking(): ReadonlyMap<string, TrackingRecord> | null;
  /** A local or non-background network operation runs. */
  busy(): boolean;
  copy(text: string): void;
  openPath(path: string): void;
  openUrl(url: string): void;
  showConflicts(): void;
  /** Rebases a branch (null: the checked-out one) onto a ref; `epoch` is the overlay that asked. */
  rebaseOnto?(branch: string | null, onto: { ref: string; label: string }, epoch: number): void;
  /** Checks the branch out and runs git's rebase, stopping on conflicts. */
  checkoutRebase?(branch: string, onto: { ref: string; label: string }): void;
  /** Rebases the branch in memory with the AI tool merging conflicts (after its consent). */
  aiRebase?(branch: string, onto: { ref: string; label: string }): void;
  stopRebase?(): void;
  squash?(): void;
  /** The AI tool's name in the prompts' questions. */
  aiName?(): string;
  /** Hands a prompt to the AI terminal (through the drawer and the AI consent). */
  onAskClaude?(text: string): void;
  /** The change prompt for these commits and the user's cleaned instruction. */
  changePrompt?(shas: readonly string[], instruction: string): string;
  /** Why the AI terminal cannot take a prompt now, or null. */
  terminalReason?(): string | null;
  /** Hands the details panel a request to explain or review. */
  askAi?(request: AiAskRequest): void;
  /** A worktree was deleted: its tab leaves the workspace. */
  worktreeGone?(path: string): void;
}

// ---- Names -----------------------------------------------------------------------------------

/** A typed branch or tag name: the message to show (null for none) and whether it may be submitted. */
export function checkName(kind: 'branch' | 'tag', text: string, existing: ReadonlySet<string>, unchanged: string | null = null): { problem: string | null; ok: boolean } {
  const p = branchNameProblem(text);
  if (p === 'empty') return { problem: null, ok: false };
  if (p !== null) return { problem: NAME_PROBLEMS[kind][p], ok: false };
  if (text === unchanged) return { problem: null, ok: false };
  if (existing.has(text)) return { problem: NAME_PROBLEMS[kind].exists, ok: false };
  return { problem: null, ok: true };
}

/** The local branches whose upstream is on this remote (they lose it when the remote goes). */
export function branchesTracking(remote: string, refs: RefList, tracking: ReadonlyMap<string, TrackingRecord>, status: RepoStatus | null): string[] {
  const remoteBranches = new Set(refs.remote.map((b) => `${b.remote}/${b.name}`));
  const localNames = new Set(refs.local.map((b) => b.name));
  const out: string[] = [];
  for (const b of refs.local) {
    const upstream = (b.isHead && status?.branch === b.name ? status.upstream : null) ?? tracking.get(b.name)?.upstream ?? null;
    if (upstream === null || upstreamRemote(upstream, refs.remotes) !== remote) continue;
    if (localNames.has(upstream) && !remoteBranches.has(upstream)) continue;
    out.push(b.name);
  }
  return out;
}

// ---- The controller --------------------------------------------------------------------------

export type ActivateTarget = { kind: 'local'; name: string } | { kind: 'remote'; remote: string; name: string } | { kind: 'worktree'; path: string; current: boolean };

export class RefActions extends Store<RefActionsView> {
  private epoch = 0;

  constructor(private readonly deps: RefActionsDeps) {
    super({ overlay: null, drop: null });
  }

  private show(layer: Layer, at: Point, opener: HTMLElement | null): number {
    const epoch = ++this.epoch;
    this.lastAt = at;
    this.set({ overlay: { ...layer, at, opener, epoch }, drop: null });
    if (layer.layer === 'remote') this.refsChanged(this.deps.refs());
    return epoch;
  }

  close = (focus = false): void => {
    const opener = this.get().overlay?.opener ?? null;
    this.set({ overlay: null, drop: null });
    if (focus && opener && opener.isConnected) opener.focus();
  };

  /** The refs were read again: the dialog of a remote that is no longer there closes. */
  refsChanged(refs: RefList | null): void {
    const o = this.get().overlay;
    if (o?.layer === 'remote' && o.editing !== null && refs !== null && !refs.remotes.some((r) => r.name === o.editing)) this.close();
  }

  /** The repository of the tab changed: whatever was open belongs to the old one. */
  reset(): void {
    this.epoch++;
    this.set({ overlay: null, drop: null });
  }

  /** The choice of how to rebase a branch that needs a checkout, at a point (the notice's "Choose how"). */
  rebaseChoice(branch: string, onto: DropLabel, reason: NeedsCheckoutReason | null, at: Point, opener: HTMLElement | null = null): void {
    this.show({ layer: 'rebaseChoice', branch, onto, reason }, at, opener);
  }

  /** A rebase started from an overlay needs a checkout: the choice opens where that overlay was, if nothing opened since. */
  openChoice(branch: string, onto: DropLabel, reason: NeedsCheckoutReason | null, epoch: number | null): boolean {
    if (epoch === null || epoch !== this.epoch || this.lastAt === null) return false;
    this.rebaseChoice(branch, onto, reason, this.lastAt);
    return true;
  }

  private lastAt: Point | null = null;

  private isLeaving(subject: MenuSubject): boolean {
    const l = this.deps.leaving;
    if (subject.kind === 'local') return l.has(`refs/heads/${subject.name}`);
    if (subject.kind === 'remote') return l.has(`refs/remotes/${subject.remote}/${subject.name}`);
    if (subject.kind === 'remoteRoot') return l.has(remoteRootKey(subject.remote));
    return false;
  }

  /** Opens the subject's menu; for another branch, the drop options against the checked-out branch load behind it. */
  open(subject: MenuSubject, at: Point, opener: HTMLElement | null): void {
    if (this.isLeaving(subject)) return;
    const epoch = this.show({ layer: 'menu', subject }, at, opener);
    const current = this.deps.refs()?.head.branch ?? null;
    const ref = subject.kind === 'local' && subject.name !== current ? `refs/heads/${subject.name}` : subject.kind === 'remote' ? `refs/remotes/${subject.remote}/${subject.name}` : null;
    if (current === null || ref === null) return;
    this.set({ ...this.get(), drop: 'loading' });
    void readDropOptions(this.deps.api, this.deps.path, ref, `refs/heads/${current}`).then((drop) => {
      if (epoch === this.epoch) this.set({ ...this.get(), drop });
    });
  }

  /** A branch label dropped on another: the options first, then the menu, unless another overlay opened meanwhile. */
  async drop(source: DropLabel, target: DropLabel, at: Point): Promise<void> {
    const epoch = this.epoch;
    const path = this.deps.path;
    const options = await readDropOptions(this.deps.api, path, source.ref, target.ref);
    if (epoch !== this.epoch || path !== this.deps.path) return;
    this.show({ layer: 'drop', source, target, options }, at, null);
  }

  /** Toggles the new branch dialog below the opener, at the checked-out branch or the detached commit. */
  branchAtHead(opener: HTMLElement): void {
    const o = this.get().overlay;
    if (o?.layer === 'create' && o.opener === opener) return this.close();
    const head = this.deps.refs()?.head ?? null;
    if (!head || head.target === null) return;
    const r = opener.getBoundingClientRect();
    this.show({ layer: 'create', sha: head.target, short: head.branch ?? head.target.slice(0, 7) }, { x: r.left, y: r.bottom + 4 }, opener);
  }

  /** Toggles the dialog adding a remote below the opener; from a command without one, near the top left. */
  addRemote(opener: HTMLElement | null): void {
    const o = this.get().overlay;
    if (o?.layer === 'remote' && o.editing === null && opener !== null && o.opener === opener) return this.close();
    const r = opener?.getBoundingClientRect() ?? null;
    this.show({ layer: 'remote', editing: null }, r ? { x: r.left, y: r.bottom + 4 } : { x: 16, y: 96 }, opener);
  }

  /** Opens the change prompt for commits (the picked ones when `picked`), below the opener. */
  openChange(shas: readonly string[], picked: boolean, opener: HTMLElement | null): void {
    const r = opener?.getBoundingClientRect() ?? null;
    this.show({ layer: 'change', request: { shas, picked } }, r ? { x: r.left, y: r.bottom + 4 } : { x: 16, y: 96 }, opener);
  }

  /** The change prompt's "Send": the prompt goes to the AI terminal while it can take one. */
  sendChange(request: ChangeRequest, text: string): void {
    const d = this.deps;
    const instruction = cleanText(text);
    if (instruction === '' || (d.terminalReason?.() ?? null) !== null || !d.changePrompt) return;
    this.close(true);
    d.onAskClaude?.(d.changePrompt(request.shas, instruction));
  }

  /** The upstream picker's choice, set inside the network slot. */
  pickUpstream(branch: string, upstream: string): void {
    this.close(true);
    void this.inSlot(() => this.deps.run({ kind: 'setUpstream', branch, upstream }));
  }

  // ---- Choices ----

  choose = (action: RefAction): void => {
    const o = this.get().overlay;
    if (!o) return;
    const at = o.at;
    const opener = o.opener;
    const replace = (layer: Layer) => this.show(layer, at, opener);
    const confirm = (text: string, button: string, run: () => void) => replace({ layer: 'confirm', text, button, run });
    const refs = this.deps.refs();
    switch (action.kind) {
      case 'createBranch':
        return void replace({ layer: 'create', sha: action.at, short: action.short });
      case 'createTag':
        return void replace({ layer: 'tag', sha: action.at, short: action.short });
      case 'rename':
        return void replace({ layer: 'rename', name: action.name });
      case 'editRemote':
        return void replace({ layer: 'remote', editing: action.remote });
      case 'pickUpstream':
        return void replace({ layer: 'upstream', branch: action.branch });
      case 'delete':
        return void confirm(action.remote === null ? CONFIRM_TEXTS.delete(action.name) : CONFIRM_TEXTS.deleteWithRemote(action.name, action.remote), CONFIRM_TEXTS.buttons.delete, () =>
          void this.deleteBranch(action.name, action.remote, false, at, opener),
        );
      case 'deleteRemote':
        return void confirm(CONFIRM_TEXTS.deleteRemote(action.remote, action.name), CONFIRM_TEXTS.buttons.delete, () => void this.deleteRemoteBranch(action.remote, action.name));
      case 'deleteTag':
        if (action.remote === null) return void confirm(CONFIRM_TEXTS.deleteTag(action.name), CONFIRM_TEXTS.buttons.delete, () => void this.local({ kind: 'deleteTag', name: action.name }));
        return void confirm(CONFIRM_TEXTS.deleteTagAndRemote(action.name, action.remote), CONFIRM_TEXTS.buttons.delete, () => void this.deleteTagEverywhere(action.name, action.remote!));
      case 'deleteRemoteTag':
        return void confirm(CONFIRM_TEXTS.deleteRemoteTag(action.name, action.remote), CONFIRM_TEXTS.buttons.delete, () => void this.deleteRemoteTag(action.remote, action.name));
      case 'stashDrop':
        return void confirm(CONFIRM_TEXTS.stashDrop(action.index), CONFIRM_TEXTS.buttons.drop, () => void this.local({ kind: 'stashDrop', sha: action.sha }));
      case 'removeRemote': {
        const branches = refs ? branchesTracking(action.remote, refs, this.deps.tracking() ?? new Map(), this.deps.status()) : [];
        return void confirm(CONFIRM_TEXTS.removeRemote(action.remote, branches), CONFIRM_TEXTS.buttons.remove, () => void this.removeRemote(action.remote));
      }
      case 'reset':
        if (action.mode === 'hard') return void confirm(CONFIRM_TEXTS.resetHard(action.label, action.to), CONFIRM_TEXTS.buttons.resetHard, () => void this.local({ kind: 'reset', to: action.to, mode: 'hard' }));
        break;
      case 'changeWithClaude':
        return void replace({ layer: 'change', request: { shas: action.shas, picked: action.shas.length >= 2 } });
      case 'deleteWithClaude': {
        const texts = entryTexts(this.deps.aiName?.() ?? '');
        return void confirm(texts.deleteQuestion(action.sha), texts.deleteButton, () => this.deps.onAskClaude?.(deletePrompt(action.sha)));
      }
      case 'deleteWorktree':
        return this.worktreeConfirm(action.path, action.name, action.branch, at, opener);
    }
    this.close(true);
    this.perform(action, at, o.epoch);
  };

  private perform(action: RefAction, at: Point, epoch: number): void {
    const d = this.deps;
    switch (action.kind) {
      case 'rebase':
        return d.rebaseOnto?.(action.branch, { ref: action.onto, label: action.ontoLabel }, epoch);
      case 'rebaseCheckout':
        return d.checkoutRebase?.(action.branch, { ref: action.onto, label: action.ontoLabel });
      case 'rebaseAi':
        return d.aiRebase?.(action.branch, { ref: action.onto, label: action.ontoLabel });
      case 'stopRebase':
        return d.stopRebase?.();
      case 'squash':
        return d.squash?.();
      case 'askAi':
        return d.askAi?.(action.request);
      case 'checkout':
        if (action.target.kind === 'commit') return void this.local({ kind: 'checkout', target: action.target });
        return this.activate(action.target, at);
      case 'merge':
        return void this.local({ kind: 'merge', source: action.source });
      case 'fastForward':
        return void this.local({ kind: 'fastForward', branch: action.branch, to: action.to });
      case 'reset':
        return void this.local({ kind: 'reset', to: action.to, mode: action.mode });
      case 'cherryPick':
      case 'revert':
        return void this.local({ kind: action.kind, sha: action.sha });
      case 'stashSave':
        return void this.local({ kind: 'stashSave' });
      case 'stashApply':
        return void this.local({ kind: 'stashApply', sha: action.sha, pop: action.pop });
      case 'setUpstream':
        return void this.inSlot(() => d.run({ kind: 'setUpstream', branch: action.branch, upstream: action.upstream }));
      case 'unsetUpstream':
        return void this.inSlot(() => d.run({ kind: 'unsetUpstream', branch: action.branch }));
      case 'pull':
        // As the toolbar's pull: the upstream's remote is fetched first.
        return void this.net({ kind: 'pull', mode: 'fastForward', allowRewritten: false, skipFetch: false });
      case 'push':
        return void this.net({ kind: 'push', remote: action.remote, branch: action.branch, forceExpect: null, skipHooks: false });
      case 'fetchRemote':
        return void this.net({ kind: 'fetch', remote: action.remote });
      case 'pushTag':
        return void this.net({ kind: 'pushTag', remote: action.remote, name: action.name });
      case 'copy':
        return d.copy(action.text);
      case 'openUrl':
        return d.openUrl(action.url);
      case 'openWorktree':
        return d.openPath(action.path);
      case 'showConflicts':
        return d.showConflicts();
    }
  }

  // ---- Checkout ----

  /** The checkout rule of a double click (and of the menu's checkout of a branch). */
  activate(target: ActivateTarget, at: Point | null): void {
    const d = this.deps;
    if (target.kind === 'worktree') {
      if (!target.current) d.openPath(target.path);
      return;
    }
    const refs = d.refs();
    const full = target.kind === 'local' ? `refs/heads/${target.name}` : `refs/remotes/${target.remote}/${target.name}`;
    if (d.leaving.has(full)) return;
    const local = refs?.local.find((b) => b.name === target.name) ?? null;
    if (target.kind === 'local' && local?.isHead) return;
    const elsewhere = local && !local.isHead ? local.worktree : null;
    if (elsewhere) {
      const w = refs?.worktrees.find((x) => x.path === elsewhere);
      if (!w || !w.missing) d.openPath(elsewhere);
      return;
    }
    const status = d.status();
    if (status === null || status.operation !== null || status.paused !== null || status.conflicted.length > 0) return;
    if (d.busy()) return this.refused();
    if (target.kind === 'local') return void this.local({ kind: 'checkout', target: { kind: 'local', name: target.name } });
    void this.checkoutRemote(target.remote, target.name, at);
  }

  /** A double click on a graph row: the ref under the pointer, else the row's best branch. */
  activateRow(sha: string, ref: string | null, at: Point): void {
    const refs = this.deps.refs();
    if (!refs) return;
    const target = ref !== null ? targetOfRef(ref, refs) : bestRef(sha, refs, this.deps.leaving);
    if (target) this.activate(target, at);
  }

  private async checkoutRemote(remote: string, name: string, at: Point | null): Promise<void> {
    const epoch = this.epoch;
    const r = await this.local({ kind: 'checkoutRemote', remote, name, mode: 'auto' });
    const outcome = (r?.answer as (OpResult & { outcome?: { kind: string; local?: number; rewritten?: boolean } }) | undefined)?.outcome;
    if (r?.ok && outcome?.kind === 'needsChoice' && epoch === this.epoch)
      this.show({ layer: 'remoteChoice', remote, name, local: outcome.local ?? 1, rewritten: outcome.rewritten === true }, at ?? { x: 16, y: 96 }, null);
  }

  /** The choice after checking out a remote branch whose local branch has commits of its own. */
  chooseRemote(how: 'rebase' | 'reset', local: number): void {
    const o = this.get().overlay;
    if (o?.layer !== 'remoteChoice') return;
    const { remote, name } = o;
    if (how === 'rebase') {
      this.close(true);
      void this.local({ kind: 'checkoutRemote', remote, name, mode: 'rebase' });
      return;
    }
    this.show({ layer: 'confirm', text: CONFIRM_TEXTS.resetToRemote(name, remote, local), button: CONFIRM_TEXTS.buttons.reset, run: () => void this.local({ kind: 'checkoutRemote', remote, name, mode: 'reset' }) }, o.at, o.opener);
  }

  // ---- Dialogs ----

  // A dialog's name is submitted after it closed: one the tab refuses because another
  // operation is still finishing says so, instead of going without a word.
  async submitBranch(name: string, at: string, checkout: boolean): Promise<void> {
    this.close(true);
    await this.local({ kind: 'createBranch', name, at, checkout });
  }

  async submitRename(from: string, to: string): Promise<void> {
    this.close(true);
    await this.local({ kind: 'renameBranch', from, to });
  }

  async submitTag(name: string, at: string, message: string): Promise<void> {
    this.close(true);
    const text = message.trim();
    await this.local({ kind: 'createTag', name, at, message: text === '' ? null : message });
  }

  // ---- Deletions ----

  /** Deletes the local branch, then (when named) its remote branch; an unmerged branch asks again. */
  async deleteBranch(name: string, remote: string | null, force: boolean, at: Point, opener: HTMLElement | null): Promise<boolean> {
    const epoch = this.epoch;
    const end = this.deps.leaving.start(`refs/heads/${name}`);
    const r = await this.local({ kind: 'deleteBranch', name, force }, { handled: force ? [] : ['branchNotMerged'] });
    if (r?.ok) {
      end(false);
      if (remote !== null) await this.deleteRemoteBranch(remote, name);
      return true;
    }
    const handled = !force && r?.error === 'branchNotMerged' && epoch === this.epoch;
    end(!(handled || r === null));
    if (handled) {
      this.show({ layer: 'confirm', text: CONFIRM_TEXTS.forced(name), button: CONFIRM_TEXTS.buttons.anyway, run: () => void this.deleteBranch(name, remote, true, at, opener) }, at, opener);
    }
    return false;
  }

  /** Deletes at once, without asking (the branches view's bulk deletion); tells whether it worked. */
  async deleteNow(name: string, force: boolean): Promise<boolean> {
    const end = this.deps.leaving.start(`refs/heads/${name}`);
    const r = await this.local({ kind: 'deleteBranch', name, force });
    end(r !== null && !r.ok);
    return r?.ok === true;
  }

  /** Squashed branches are always force-deleted. */
  confirmDelete(name: string, squashed: boolean, at: Point, opener: HTMLElement | null): void {
    const text = squashed ? `${CONFIRM_TEXTS.delete(name)} ${CONFIRM_TEXTS.squashed}` : CONFIRM_TEXTS.delete(name);
    this.show({ layer: 'confirm', text, button: CONFIRM_TEXTS.buttons.delete, run: () => void this.deleteBranch(name, null, squashed, at, opener) }, at, opener);
  }

  /** The worktree's deletion asked from outside the menus (the workspace's worktree menu). */
  confirmWorktreeDelete(path: string, branch: string | null, at: Point, opener: HTMLElement | null = null): void {
    this.worktreeConfirm(path, this.deps.refs()?.worktrees.find((w) => w.path === path)?.name ?? folderName(path), branch, at, opener);
  }

  private worktreeConfirm(path: string, name: string, branch: string | null, at: Point, opener: HTMLElement | null): void {
    const run = () => void this.deleteWorktree(path, name, branch, { force: false, forceBranch: false }, at, opener);
    this.show({ layer: 'confirm', text: CONFIRM_TEXTS.deleteWorktree(name, branch), button: CONFIRM_TEXTS.buttons.delete, run }, at, opener);
  }

  // ---- The network slot ----

  private refused(): void {
    this.deps.report({ kind: 'failed', error: 'repoBusy', retry: false });
  }

  /** A local run of the tab's runner; one it refuses because another is running says so in the notice. */
  private async local(...run: Parameters<RefActionsDeps['run']>): Promise<RunResult> {
    const r = await this.deps.run(...run);
    if (r === null) this.refused();
    return r;
  }

  /** A network operation in the tab's slot; a refused one says so in the notice. */
  private async net(op: NetOp, deletionFailed?: (failed: boolean) => void): Promise<{ value: unknown } | null> {
    const r = await this.deps.sync.attempt(op, deletionFailed);
    if (r === null) this.refused();
    return r;
  }

  /** A local run that changes the remote configuration, inside the network slot. */
  private async inSlot(task: () => Promise<RunResult>): Promise<RunResult> {
    const r = await this.deps.sync.whileIdle(task);
    if (r === null) this.refused();
    return r;
  }

  private async deleteRemoteBranch(remote: string, name: string): Promise<boolean> {
    const end = this.deps.leaving.start(`refs/remotes/${remote}/${name}`);
    // A failure ends the mark through the callback (flagged unless cancelled); anything else ends it plainly.
    const r = await this.net({ kind: 'deleteRemote', remote, name }, end);
    end(false);
    return r?.value === true;
  }

  private async deleteRemoteTag(remote: string, name: string): Promise<boolean> {
    const end = this.deps.leaving.start(remoteTagKey(remote, name));
    const r = await this.net({ kind: 'deleteRemoteTag', remote, name });
    end(r !== null && r.value !== true);
    return r?.value === true;
  }

  /** On the remote first; only then here. */
  private async deleteTagEverywhere(name: string, remote: string): Promise<void> {
    if (await this.deleteRemoteTag(remote, name)) await this.local({ kind: 'deleteTag', name });
  }

  /** The remote's branches and root fade while it goes. */
  private async removeRemote(remote: string): Promise<void> {
    const branches = (this.deps.refs()?.remote ?? []).filter((b) => b.remote === remote).map((b) => `refs/remotes/${remote}/${b.name}`);
    // The root is marked last so that the removal, not one of its branches, is the newest deletion.
    const ends = [...branches, remoteRootKey(remote)].map((ref) => this.deps.leaving.start(ref));
    const r = await this.inSlot(() => this.deps.run({ kind: 'removeRemote', name: remote }));
    for (const end of ends) end(r !== null && !r.ok);
  }

  private async deleteWorktree(path: string, name: string, branch: string | null, force: { force: boolean; forceBranch: boolean }, at: Point, opener: HTMLElement | null): Promise<void> {
    const epoch = this.epoch;
    const ends = [this.deps.leaving.start(`worktree:${path}`), ...(branch !== null ? [this.deps.leaving.start(`refs/heads/${branch}`)] : [])];
    const handled = [...(force.force ? [] : ['worktreeDirty']), ...(branch !== null && !force.forceBranch ? ['branchNotMerged'] : [])];
    const r = await this.local({ kind: 'removeWorktree', worktree: path, force: force.force, deleteBranch: branch !== null, forceBranch: force.forceBranch }, { handled });
    const again = r?.ok === false && handled.includes(r.error ?? '') && epoch === this.epoch ? r.error : null;
    for (const end of ends) end(r !== null && !r.ok && again === null);
    if (r?.ok) this.deps.worktreeGone?.(path);
    if (again === 'worktreeDirty') {
      this.show({ layer: 'confirm', text: CONFIRM_TEXTS.worktreeDirty(name), button: CONFIRM_TEXTS.buttons.anyway, run: () => void this.deleteWorktree(path, name, branch, { ...force, force: true }, at, opener) }, at, opener);
    } else if (again === 'branchNotMerged') {
      this.show({ layer: 'confirm', text: CONFIRM_TEXTS.worktreeUnmerged(branch ?? name), button: CONFIRM_TEXTS.buttons.anyway, run: () => void this.deleteWorktree(path, name, branch, { ...force, forceBranch: true }, at, opener) }, at, opener);
    }
  }
}

/** The branch a full ref name under the pointer stands for. */
export function targetOfRef(ref: string, refs: RefList): ActivateTarget | null {
  if (ref.startsWith('refs/heads/')) return { kind: 'local', name: ref.slice('refs/heads/'.length) };
  if (ref.startsWith('refs/remotes/')) {
    const rest = ref.slice('refs/remotes/'.length);
    const remote = upstreamRemote(rest, [...refs.remotes, ...refs.remote.map((b) => ({ name: b.remote }))]);
    return remote === null ? null : { kind: 'remote', remote, name: rest.slice(remote.length + 1) };
  }
  return null;
}

/** A row's best branch: a local one that is not leaving, else a remote one that is not the current upstream. */
export function bestRef(sha: string, refs: RefList, leaving: { has(ref: string): boolean }): ActivateTarget | null {
  const locals = refs.local.filter((b) => b.target === sha && !leaving.has(`refs/heads/${b.name}`));
  if (locals.some((b) => b.isHead)) return null;
  if (locals.length > 0) return { kind: 'local', name: locals[0]!.name };
  const remote = refs.remote.find((b) => b.target === sha && b.name !== 'HEAD' && !leaving.has(`refs/remotes/${b.remote}/${b.name}`));
  return remote ? { kind: 'remote', remote: remote.remote, name: remote.name } : null;
}
