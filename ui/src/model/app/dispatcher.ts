// The one road of every keyboard command: sources register by layer or scope, triggers
// (keys, the palette, buttons) ask whether a command is available and run it.

import {
  COMMAND_TABLE,
  ZOOM_COMMANDS,
  commandFor,
  commandRecord,
  eventMatches,
  parseChord,
  type KeyInput,
  type KeyPlatform,
  type Keymap,
  type Scope,
} from './keys';
import { Listeners } from '../../lib/store';

export const REASONS = {
  dialog: 'Close the dialog first',
  repo: 'Open a repository first',
  graph: 'Focus the graph first',
  diff: 'Focus the diff first',
  commitForm: 'Focus the commit form first',
  start: 'Pick a repository in the library first',
  notReady: 'Not ready yet',
  checking: 'Checking…',
  noChanges: 'No changes',
  noConflicts: 'No conflicts',
  noHooks: 'No hooks in this repository',
  nothingStaged: 'Nothing staged',
  gitMissing: 'Git is not installed',
  noOtherTab: 'No other tab',
  noTab: (n: number) => `No tab ${n}`,
  noCommit: 'Select a commit first',
  textSelected: 'Text is selected',
  nothingPicked: 'No commits picked',
  deletingCommit: 'Its branch is being deleted',
  lastFile: 'Last file',
  firstFile: 'First file',
  lastHunk: 'Last hunk',
  firstHunk: 'First hunk',
  noHunks: 'No hunks',
  committing: 'Wait for the commit to finish',
  editingCommit: 'Not while editing a commit',
  zoomLargest: 'Text is at its largest',
  zoomSmallest: 'Text is at its smallest',
  zoomActual: 'Text is at its actual size',
} as const;

/** true, or the reason the command cannot run now. */
export type Availability = true | string;

export interface CommandSource {
  run(id: string): void;
  enabled(id: string): Availability;
}

export interface ScopedSource extends CommandSource {
  contains(element: Element | null): boolean;
}

export type LayerName = 'app' | 'workspace' | 'tab';
type ScopeName = Exclude<Scope, 'global'>;

const SCOPE_REASON: Record<ScopeName, string> = {
  graph: REASONS.graph,
  diff: REASONS.diff,
  commitForm: REASONS.commitForm,
  start: REASONS.start,
};

export type FrameScheduler = (callback: () => void) => void;

const defaultFrame: FrameScheduler = (cb) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => cb());
  else setTimeout(cb, 16);
};

export class CommandDispatcher {
  private readonly layers: Record<LayerName, CommandSource | null> = { app: null, workspace: null, tab: null };
  private readonly scopes = new Map<ScopeName, ScopedSource>();
  private readonly modals = new Set<string>();
  private blocked = false;
  private readonly listeners = new Listeners();
  private pending = false;

  constructor(private readonly frame: FrameScheduler = defaultFrame) {}

  bind(layer: LayerName, source: CommandSource): () => void {
    this.layers[layer] = source;
    this.changed();
    return () => {
      if (this.layers[layer] !== source) return;
      this.layers[layer] = null;
      this.changed();
    };
  }

  bindScope(scope: ScopeName, source: ScopedSource): () => void {
    this.scopes.set(scope, source);
    this.changed();
    return () => {
      if (this.scopes.get(scope) !== source) return;
      this.scopes.delete(scope);
      this.changed();
    };
  }

  setModal(open: boolean, name = 'app'): void {
    if (open === this.modals.has(name)) return;
    if (open) this.modals.add(name);
    else this.modals.delete(name);
    this.changed();
  }

  /** The modals open now, by name. */
  openModals(): string[] {
    return [...this.modals];
  }

  setBlocked(flag: boolean): void {
    if (flag === this.blocked) return;
    this.blocked = flag;
    this.changed();
  }

  availability(id: string, target: Element | null = null, asker: string | null = null): Availability {
    const cmd = commandRecord(id);
    if (!cmd) return REASONS.notReady;
    if (this.blocked) return REASONS.dialog;
    if (!ZOOM_COMMANDS.has(id) && [...this.modals].some((m) => m !== asker)) return REASONS.dialog;
    const source = this.sourceOf(id, target);
    if (source) return source.enabled(id);
    return cmd.scope === 'global' ? REASONS.repo : SCOPE_REASON[cmd.scope];
  }

  run(id: string, target: Element | null = null): boolean {
    if (!commandRecord(id) || this.availability(id, target) !== true) return false;
    this.sourceOf(id, target)?.run(id);
    return true;
  }

  subscribe(listener: () => void): () => void {
    return this.listeners.subscribe(listener);
  }

  /** Collapses every change before the next animation frame into one notification. */
  changed(): void {
    if (this.pending) return;
    this.pending = true;
    this.frame(() => {
      this.pending = false;
      this.listeners.notify();
    });
  }

  private sourceOf(id: string, target: Element | null): CommandSource | null {
    const cmd = commandRecord(id)!;
    if (cmd.layer !== 'scope') return this.layers[cmd.layer];
    const scoped = this.scopes.get(cmd.scope as ScopeName);
    return scoped && scoped.contains(target) ? scoped : null;
  }
}

// ---- The palette's list --------------------------------------------------------------

export function paletteCommands(query: string): string[] {
  const q = query.trim().toLowerCase();
  const all = COMMAND_TABLE.filter((c) => c.id !== 'app.palette');
  if (q === '') return all.map((c) => c.id);
  const starts = all.filter((c) => c.label.toLowerCase().startsWith(q));
  const inside = all.filter((c) => !c.label.toLowerCase().startsWith(q) && c.label.toLowerCase().includes(q));
  return [...starts, ...inside].map((c) => c.id);
}

// ---- Keys handled for the whole window -------------------------------------------------

/** Events the window's handler acted on; scoped views leave them alone. */
const consumed = new WeakSet<object>();

export function markConsumed(event: object): void {
  consumed.add(event);
}

export function wasConsumed(event: object): boolean {
  return consumed.has(event);
}

export const isComposing = (e: KeyInput) => e.isComposing === true || e.keyCode === 229;

/** The lookup a scoped view uses for its keys. */
export function scopedCommand(keymap: Keymap, platform: KeyPlatform, scope: ScopeName) {
  return (e: KeyInput): string | null => {
    if (isComposing(e) || wasConsumed(e)) return null;
    return commandFor(keymap, e, platform, scope);
  };
}

const MOD_P = parseChord('Mod+P')!;

function zoomAlias(e: KeyInput): string | null {
  if (e.key === '+' || e.key === '=' || e.code === 'NumpadAdd') return 'view.zoomIn';
  if (e.key === '-' || e.code === 'NumpadSubtract') return 'view.zoomOut';
  if (e.key === '0' || e.code === 'Numpad0') return 'view.zoomReset';
  return null;
}

/** The command a window-wide key means, with the zoom keys of every layout. */
export function resolveGlobal(keymap: Keymap, e: KeyInput, platform: KeyPlatform): string | null {
  const first = commandFor(keymap, e, platform, 'global');
  const isDefault = (id: string) => {
    const chord = keymap.get(id);
    const d = commandRecord(id)?.default ?? null;
    return chord !== null && chord !== undefined && d !== null && sameChord(chord, parseChord(d));
  };
  if (first !== null && (!ZOOM_COMMANDS.has(first) || !isDefault(first))) return first;
  const alias = zoomAlias(e);
  if (alias === null) return first;
  if (isDefault(alias)) {
    if (modifiersOnlyMatch(e, keymap.get(alias)!, platform)) return alias;
  }
  return first === alias ? first : null;
}

function sameChord(a: { mod: boolean; ctrl: boolean; alt: boolean; shift: boolean; key: string }, b: ReturnType<typeof parseChord>): boolean {
  return b !== null && a.mod === b.mod && a.ctrl === b.ctrl && a.alt === b.alt && a.shift === b.shift && a.key === b.key;
}

/** The event's modifiers match the chord's, Shift disregarded. */
function modifiersOnlyMatch(e: KeyInput, c: { mod: boolean; ctrl: boolean; alt: boolean }, platform: KeyPlatform): boolean {
  if (e.altKey !== c.alt) return false;
  const mac = e.metaKey === c.mod && e.ctrlKey === c.ctrl;
  const other = !e.metaKey && e.ctrlKey === (c.mod || c.ctrl);
  if (platform === 'macos') return mac;
  if (platform === '') return mac || other;
  return other;
}

export interface GlobalKeyEvent extends KeyInput {
  target: EventTarget | null;
  preventDefault(): void;
}

/** The window's key-down handler (capture phase). */
export function handleGlobalKey(dispatcher: CommandDispatcher, keymap: Keymap, platform: KeyPlatform, e: GlobalKeyEvent): void {
  if (eventMatches(e, MOD_P, platform)) e.preventDefault();
  const id = resolveGlobal(keymap, e, platform);
  if (id === null) return;
  if (id === 'app.switcher' || ZOOM_COMMANDS.has(id)) e.preventDefault();
  if (isComposing(e)) return;
  const target = e.target instanceof Object && 'closest' in (e.target as object) ? (e.target as Element) : null;
  if (platform !== 'macos' && target?.closest('[data-terminal]')) {
    if (id !== 'app.switcher' && id !== 'view.terminal' && !ZOOM_COMMANDS.has(id)) return;
  }
  if (e.repeat && !commandRecord(id)!.repeats) {
    if (dispatcher.availability(id, target) === true) {
      e.preventDefault();
      markConsumed(e);
    }
    return;
  }
  if (dispatcher.run(id, target)) {
    e.preventDefault();
    markConsumed(e);
  }
}
