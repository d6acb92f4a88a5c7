// What the preview pane decides without drawing: which files preview as what, sizes, links
// that are safe to hand to the platform opener, how much of a large Markdown tree to draw,
// and the loader that fetches both sides of a file.

import type { MarkdownBlock, Preview, PreviewRequest } from '../../api/desktop';
import type { DiffSide } from '../../api/workingTree';
import { reportFailure, type VornErrorKind } from '../../lib/error';
import { Loader } from '../../lib/store';

export type PreviewKind = PreviewRequest['kind'];

const UNITS = ['B', 'KB', 'MB', 'GB'];

export function formatSize(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const text = unit === 0 || value >= 10 ? String(Math.round(value)) : value.toFixed(1);
  return `${text} ${UNITS[unit]}`;
}

// ---- Image layout ---------------------------------------------------------------------------

export type ImageMode = 'sideBySide' | 'swipe';
export const IMAGE_MODE_KEY = 'vorn.preview.imageMode';

export function readImageMode(storage: Pick<Storage, 'getItem'> | null = globalThis.localStorage ?? null): ImageMode {
  try {
    return storage?.getItem(IMAGE_MODE_KEY) === 'swipe' ? 'swipe' : 'sideBySide';
  } catch {
    return 'sideBySide';
  }
}

export function writeImageMode(mode: ImageMode, storage: Pick<Storage, 'setItem'> | null = globalThis.localStorage ?? null): void {
  try {
    storage?.setItem(IMAGE_MODE_KEY, mode);
  } catch {
    // the choice is only a convenience
  }
}

// ---- Links ------------------------------------------------------------------------------------

const isControl = (c: number) => c < 32 || (c >= 127 && c <= 159);
const hasControl = (s: string) => [...s].some((ch) => isControl(ch.codePointAt(0)!));
const FORMAT = /\p{Cf}/u;
const ADDRESS_BAD = /[?&=#;]/;
const URL_BAD = /["<>\\`{}|^]/;

function decode(s: string): string | null {
  try {
    return decodeURIComponent(s);
  } catch {
    return null;
  }
}

/** Checks and rebuilds a list of addresses; null when one of them is unsafe. */
function addresses(raw: string): string | null {
  if (hasControl(raw) || FORMAT.test(raw) || ADDRESS_BAD.test(raw)) return null;
  return raw
    .split(',')
    .map((a) => a.trim())
    .filter((a) => a !== '')
    .map((a) => encodeURIComponent(a).replace(/%40/g, '@'))
    .join(',');
}

const MAIL_KEYS = new Set(['to', 'cc', 'bcc', 'subject', 'body']);

function safeMailto(target: string): string | null {
  let rest = target.slice('mailto:'.length);
  const hash = rest.indexOf('#');
  if (hash >= 0) rest = rest.slice(0, hash);
  const q = rest.indexOf('?');
  const decoded = decode(q >= 0 ? rest.slice(0, q) : rest);
  if (decoded === null) return null;
  const to = addresses(decoded);
  if (to === null) return null;
  const pairs: string[] = [];
  for (const pair of q >= 0 ? rest.slice(q + 1).split('&') : []) {
    const eq = pair.indexOf('=');
    if (eq < 0) continue;
    const key = decode(pair.slice(0, eq))?.toLowerCase();
    const value = decode(pair.slice(eq + 1));
    if (key === undefined || value === null) return null;
    if (!MAIL_KEYS.has(key)) continue;
    if (key === 'subject' || key === 'body') pairs.push(`${key}=${encodeURIComponent(value)}`);
    else {
      const list = addresses(value);
      if (list === null) return null;
      pairs.push(`${key}=${list}`);
    }
  }
  if (to === '' && pairs.length === 0) return null;
  return `mailto:${to}${pairs.length > 0 ? `?${pairs.join('&')}` : ''}`;
}

/** The target to open for a Markdown link, or null when it must show as plain text. */
export function safeLink(target: string): string | null {
  if (hasControl(target) || /\s/.test(target)) return null;
  if (target.toLowerCase().startsWith('mailto:')) return safeMailto(target);
  for (const ch of target) {
    const c = ch.codePointAt(0)!;
    if (c < 33 || c > 126) return null;
  }
  if (URL_BAD.test(target) || !/^https?:\/\/[^/]/i.test(target)) return null;
  const afterSlashes = target.slice(target.indexOf('//') + 2);
  const authority = afterSlashes.split(/[/?#]/, 1)[0]!;
  if (authority.includes('@')) return null;
  try {
    const url = new URL(target);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '' ? target : null;
  } catch {
    return null;
  }
}

// ---- Markdown node budget -----------------------------------------------------------------------

export type Inline = { kind: string; text?: string; children?: Inline[]; href?: string; alt?: string };
interface ListItem {
  checked: boolean | null;
  blocks: MarkdownBlock[];
}

export const inlinesOf = (b: MarkdownBlock) => (b.inlines as Inline[] | undefined) ?? [];
export const itemsOf = (b: MarkdownBlock) => (b.items as ListItem[] | undefined) ?? [];
export const blocksOf = (b: MarkdownBlock) => (b.blocks as MarkdownBlock[] | undefined) ?? [];
export const headOf = (b: MarkdownBlock) => (b.head as Inline[][] | undefined) ?? [];
export const rowsOf = (b: MarkdownBlock) => (b.rows as Inline[][][] | undefined) ?? [];

const counted = new WeakMap<object, number>();
const sums = new WeakMap<object, number[]>();
const PREFIX_FROM = 32;

function cached(node: object, work: () => number): number {
  let n = counted.get(node);
  if (n === undefined) {
    n = work();
    counted.set(node, n);
  }
  return n;
}

const inlineCount = (i: Inline): number => cached(i, () => 1 + (i.children ?? []).reduce((s, c) => s + inlineCount(c), 0));
const inlinesCount = (list: readonly Inline[]) => list.reduce((s, i) => s + inlineCount(i), 0);
const itemCount = (item: ListItem): number => cached(item, () => 1 + item.blocks.reduce((s, b) => s + nodeCount(b), 0));
const tableRowCount = (row: Inline[][]): number => cached(row, () => 1 + row.reduce((s, cell) => s + inlinesCount(cell), 0));

/** The nodes a block draws, itself included. */
export function nodeCount(b: MarkdownBlock): number {
  return cached(b, () => {
    switch (b.kind) {
      case 'heading':
      case 'paragraph':
        return 1 + inlinesCount(inlinesOf(b));
      case 'list':
        return 1 + itemsOf(b).reduce((s, it) => s + itemCount(it), 0);
      case 'quote':
        return 1 + blocksOf(b).reduce((s, x) => s + nodeCount(x), 0);
      case 'table':
        return 1 + headOf(b).reduce((s, cell) => s + inlinesCount(cell), 0) + rowsOf(b).reduce((s, r) => s + tableRowCount(r), 0);
      default:
        return 1;
    }
  });
}

/** The longest prefix of `parts` whose counts fit in `budget`. */
function fitting<T extends object>(owner: object, parts: readonly T[], count: (p: T) => number, budget: number): { whole: number; used: number } {
  if (parts.length >= PREFIX_FROM) {
    let prefix = sums.get(owner);
    if (!prefix) {
      prefix = [0];
      for (const p of parts) prefix.push(prefix[prefix.length - 1]! + count(p));
      sums.set(owner, prefix);
    }
    let lo = 0;
    let hi = parts.length;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (prefix[mid]! <= budget) lo = mid;
      else hi = mid - 1;
    }
    return { whole: lo, used: prefix[lo]! };
  }
  let used = 0;
  let whole = 0;
  for (const p of parts) {
    const c = count(p);
    if (used + c > budget) break;
    used += c;
    whole++;
  }
  return { whole, used };
}

/** A block cut down to `budget` nodes, or null when not even its start fits. */
function partial(b: MarkdownBlock, budget: number): MarkdownBlock | null {
  const inner = budget - 1;
  if (inner <= 0) return null;
  switch (b.kind) {
    case 'list': {
      const items = itemsOf(b);
      const { whole, used } = fitting(b, items, itemCount, inner);
      const out = items.slice(0, whole);
      const next = items[whole];
      if (next && inner - used > 1) {
        const part = cut(next.blocks, inner - used - 1, next);
        if (part.blocks.length > 0) out.push({ ...next, blocks: part.blocks });
      }
      return out.length > 0 ? { ...b, items: out } : null;
    }
    case 'quote': {
      const part = cut(blocksOf(b), inner, b);
      return part.blocks.length > 0 ? { ...b, blocks: part.blocks } : null;
    }
    case 'table': {
      const head = inlinesCount(headOf(b).flat());
      if (inner < head) return null;
      const { whole } = fitting(b, rowsOf(b), tableRowCount, inner - head);
      return { ...b, rows: rowsOf(b).slice(0, whole) };
    }
    default:
      return null;
  }
}

export interface Cut {
  blocks: MarkdownBlock[];
  complete: boolean;
}

/** The blocks that fit in `budget` nodes, with the last list, quote or table cut inside. */
export function cut(blocks: readonly MarkdownBlock[], budget: number, owner: object = blocks): Cut {
  const { whole, used } = fitting(owner, blocks, nodeCount, budget);
  if (whole === blocks.length) return { blocks: blocks as MarkdownBlock[], complete: true };
  const out = blocks.slice(0, whole);
  const part = partial(blocks[whole]!, budget - used);
  if (part) out.push(part);
  return { blocks: out, complete: false };
}

export const totalCount = (blocks: readonly MarkdownBlock[]) => blocks.reduce((s, b) => s + nodeCount(b), 0);

export const BUDGET_STEP = 2000;

/** Seconds left to draw `remaining` nodes at the pace measured so far, at least 1. */
export const secondsLeft = (remaining: number, ms: number, nodes: number) => Math.max(1, Math.ceil((remaining * ms) / Math.max(1, nodes) / 1000));

// ---- Loading ------------------------------------------------------------------------------------

export interface PreviewTarget {
  side: DiffSide;
  path: string;
  oldPath: string | null;
}

export interface PreviewState {
  old: Preview | null;
  new: Preview | null;
  error: string | null;
}

export interface PreviewApi {
  getPreview(path: string, req: PreviewRequest): Promise<Preview>;
}

/** Where a preview pane gets its loader and opens the links its Markdown holds (the tab's diff calls). */
export interface PreviewSource {
  previewLoader(target: PreviewTarget | null, kind: PreviewKind | null): PreviewLoader;
  /** Resolves to the failure's kind, or null once the link opened. */
  openLink(url: string): Promise<VornErrorKind | null>;
}

/** Keeps the shown object when the answer shows the same thing. */
export function sameAnswer(a: Preview | null, b: Preview): boolean {
  if (a === null || a.kind !== b.kind) return false;
  if ((a.kind === 'image' || a.kind === 'markdown') && (b.kind === 'image' || b.kind === 'markdown')) return a.id === b.id;
  if (a.kind === 'tooLarge' && b.kind === 'tooLarge') return a.bytes === b.bytes;
  return true;
}

const EMPTY: PreviewState = { old: null, new: null, error: null };

/** Loads the sides a preview needs; loads never overlap, and a reload during one runs once after it. */
export class PreviewLoader extends Loader<void, PreviewState> {
  constructor(
    private readonly api: PreviewApi,
    private readonly path: string,
    private readonly target: PreviewTarget | null,
    private readonly kind: PreviewKind | null,
  ) {
    super(EMPTY);
  }

  reload = (): void => {
    if (this.target === null || this.kind === null || this.target.side.kind === 'range') return;
    this.ask();
  };

  stop(): void {
    this.halt();
  }

  private request(which: 'old' | 'new'): Promise<Preview> {
    const t = this.target!;
    return this.api.getPreview(this.path, { diff: { side: t.side, path: t.path, oldPath: t.oldPath, ignoreWhitespace: false }, which, kind: this.kind! });
  }

  private take(which: 'old' | 'new', answer: Preview) {
    const shown = this.get()[which];
    if (!sameAnswer(shown, answer)) this.set({ ...this.get(), [which]: answer, error: null });
    else if (this.get().error !== null) this.set({ ...this.get(), error: null });
  }

  // Each side shows as soon as it arrives: a Markdown file's new side before its old one is asked.
  protected async fetch(current: () => boolean): Promise<void> {
    if (this.kind === 'markdown') {
      const side = await this.request('new');
      if (!current()) return;
      this.take('new', side);
      if (side.kind === 'missing') {
        const old = await this.request('old');
        if (current()) this.take('old', old);
      }
    } else {
      const [old, side] = await Promise.all([this.request('old'), this.request('new')]);
      if (!current()) return;
      this.take('old', old);
      this.take('new', side);
    }
  }

  protected answered(): null {
    return null;
  }

  protected failed(kind: VornErrorKind): PreviewState {
    reportFailure('getPreview', kind);
    return { ...this.get(), error: kind };
  }
}
