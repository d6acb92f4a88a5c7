// The diff pane's "Preview": images before and after (side by side or with a swipe slider)
// and Markdown drawn from the back end's block tree, a part at a time for large files.

import { memo, useEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent, type ReactNode } from 'react';
import type { MarkdownBlock, Preview } from '../api/desktop';
import {
  BUDGET_STEP,
  blocksOf,
  cut,
  formatSize,
  headOf,
  inlinesOf,
  itemsOf,
  readImageMode,
  rowsOf,
  safeLink,
  secondsLeft,
  totalCount,
  writeImageMode,
  type ImageMode,
  type Inline,
  type PreviewKind,
  type PreviewSource,
  type PreviewState,
  type PreviewTarget,
} from '../model/preview/previewModel';
import './preview.css';
import { PREVIEW_TEXTS } from '../model/preview/texts';

export interface PreviewPaneProps {
  source: PreviewSource;
  target: PreviewTarget | null;
  kind: PreviewKind | null;
  /** Changes with every new diff answer, so the preview loads again with it. */
  reloadKey: number;
  /** A failure to show in the diff pane's error line, or null when it clears. */
  onError?(kind: string | null): void;
}

const LOADING = PREVIEW_TEXTS.loading;
const CANT = PREVIEW_TEXTS.cant;
const tooLarge = (bytes: number) => PREVIEW_TEXTS.tooLarge(formatSize(bytes));

export function usePreview(source: PreviewSource, target: PreviewTarget | null, kind: PreviewKind | null, reloadKey: number): PreviewState {
  const key = target ? `${JSON.stringify(target.side)}\u0000${target.path}\u0000${target.oldPath ?? ''}` : '';
  // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by the target's content: a target made anew for the same file keeps its loader
  const loader = useMemo(() => source.previewLoader(target, kind), [source, key, kind]);
  useEffect(() => () => loader.stop(), [loader]);
  useEffect(() => loader.reload(), [loader, reloadKey]);
  return useSyncExternalStore(loader.subscribe, loader.get);
}

export function PreviewPane(p: PreviewPaneProps) {
  const state = usePreview(p.source, p.target, p.kind, p.reloadKey);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- reports each change of the error once
  useEffect(() => p.onError?.(state.error), [state.error]);
  const open = (url: string) => void p.source.openLink(url).then((kind) => p.onError?.(kind));
  const fileKey = `${p.target?.path ?? ''}\u0000${JSON.stringify(p.target?.side ?? null)}`;
  if (p.kind === 'markdown') return <MarkdownPreview key={fileKey} state={state} onOpen={open} />;
  return <ImagePreview state={state} />;
}

// ---- Images -----------------------------------------------------------------------------------

export function ImagePreview({ state, initialMode }: { state: PreviewState; initialMode?: ImageMode }) {
  const [mode, setMode] = useState<ImageMode>(() => initialMode ?? readImageMode());
  const [broken, setBroken] = useState<{ old: string | null; new: string | null }>({ old: null, new: null });
  const [natural, setNatural] = useState<Record<string, { w: number; h: number }>>({});
  const [slider, setSlider] = useState(50);
  if (state.old === null || state.new === null) return <div className="vorn-preview-note">{LOADING}</div>;
  const image = (which: 'old' | 'new') => {
    const side = state[which];
    return side?.kind === 'image' && broken[which] !== side.id ? side : null;
  };
  const both = image('old') !== null && image('new') !== null;
  const shownMode = both ? mode : 'sideBySide';
  const choose = (m: ImageMode) => {
    setMode(m);
    writeImageMode(m);
  };
  const picture = (which: 'old' | 'new', className: string, style?: React.CSSProperties) => {
    const side = image(which)!;
    return (
      <img
        className={className}
        style={style}
        src={side.dataUrl}
        alt={which === 'old' ? PREVIEW_TEXTS.before : PREVIEW_TEXTS.after}
        draggable={false}
        onLoad={(e) => {
          // Read now: React clears the event's currentTarget before it runs the updater.
          const size = { w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight };
          setNatural((n) => ({ ...n, [side.id]: size }));
        }}
        onError={() => setBroken((b) => ({ ...b, [which]: side.id }))}
      />
    );
  };
  const section = (which: 'old' | 'new') => {
    const side = state[which]!;
    const img = image(which);
    const size = img ? natural[img.id] : undefined;
    const label = which === 'old' ? PREVIEW_TEXTS.before : PREVIEW_TEXTS.after;
    let body: ReactNode;
    if (img) body = <div className="vorn-preview-checker">{picture(which, 'vorn-preview-img')}</div>;
    else if (side.kind === 'missing') body = <div className="vorn-preview-note">{which === 'old' ? PREVIEW_TEXTS.added : PREVIEW_TEXTS.deleted}</div>;
    else if (side.kind === 'tooLarge') body = <div className="vorn-preview-note">{tooLarge(side.bytes)}</div>;
    else body = <div className="vorn-preview-note">{CANT}</div>;
    return (
      <section className="vorn-preview-side" aria-label={label}>
        <header className="vorn-preview-head">
          <span>{label}</span>
          {img && <span className="vorn-muted">{size ? `${size.w}×${size.h} · ${formatSize(img.bytes)}` : formatSize(img.bytes)}</span>}
        </header>
        {body}
      </section>
    );
  };
  return (
    <div className="vorn-preview">
      <div role="group" aria-label={PREVIEW_TEXTS.imageLayout} className="vorn-preview-switch">
        <button type="button" aria-pressed={shownMode === 'sideBySide'} onClick={() => choose('sideBySide')}>
          {PREVIEW_TEXTS.sideBySide}
        </button>
        <button type="button" aria-pressed={shownMode === 'swipe'} disabled={!both} title={both ? undefined : PREVIEW_TEXTS.swipeNeedsBoth} onClick={() => choose('swipe')}>
          {PREVIEW_TEXTS.swipe}
        </button>
      </div>
      {shownMode === 'sideBySide' ? (
        <div className="vorn-preview-sides">
          {section('old')}
          {section('new')}
        </div>
      ) : (
        <div className="vorn-preview-swipe">
          <div className="vorn-preview-checker vorn-preview-stack">
            {picture('old', 'vorn-preview-img')}
            {picture('new', 'vorn-preview-img vorn-preview-over', { clipPath: `inset(0 ${100 - slider}% 0 0)` })}
            <span className="vorn-preview-divider" style={{ left: `${slider}%` }} />
          </div>
          <div className="vorn-preview-slider">
            <span>{PREVIEW_TEXTS.before}</span>
            <input type="range" min={0} max={100} value={slider} aria-label={PREVIEW_TEXTS.swipeSlider} onChange={(e) => setSlider(Number(e.currentTarget.value))} />
            <span>{PREVIEW_TEXTS.after}</span>
          </div>
        </div>
      )}
    </div>
  );
}

// ---- Markdown ---------------------------------------------------------------------------------

const GROUP = 256;

function grouped<T>(items: readonly T[], draw: (item: T, i: number) => ReactNode): ReactNode {
  if (items.length <= GROUP) return items.map(draw);
  const out: ReactNode[] = [];
  for (let at = 0; at < items.length; at += GROUP) out.push(<Group key={at} items={items} from={at} draw={draw} />);
  return out;
}

// A group draws again only when its list changes, not for every new closure of `draw`.
const Group = memo(
  function Group<T>({ items, from, draw }: { items: readonly T[]; from: number; draw: (item: T, i: number) => ReactNode }) {
    return <>{items.slice(from, from + GROUP).map((x, k) => draw(x, from + k))}</>;
  },
  (a, b) => a.items === b.items && a.from === b.from,
) as <T>(p: { items: readonly T[]; from: number; draw: (item: T, i: number) => ReactNode }) => ReactNode;

type Open = (url: string) => void;

function Link({ href, children, onOpen }: { href: string; children: ReactNode; onOpen: Open }) {
  const safe = safeLink(href);
  if (safe === null) return <>{children}</>;
  const stop = (e: MouseEvent) => e.preventDefault();
  return (
    <a
      href={safe}
      title={href}
      draggable={false}
      onClick={(e) => {
        e.preventDefault();
        onOpen(safe);
      }}
      onAuxClick={stop}
      onContextMenu={stop}
    >
      {children}
    </a>
  );
}

function inlines(list: readonly Inline[], onOpen: Open): ReactNode {
  return list.map((i, k) => <InlineNode key={k} node={i} onOpen={onOpen} />);
}

function InlineNode({ node, onOpen }: { node: Inline; onOpen: Open }): ReactNode {
  const kids = () => inlines(node.children ?? [], onOpen);
  switch (node.kind) {
    case 'text':
      return node.text ?? '';
    case 'code':
      return <code>{node.text}</code>;
    case 'emph':
      return <em>{kids()}</em>;
    case 'strong':
      return <strong>{kids()}</strong>;
    case 'strike':
      return <s>{kids()}</s>;
    case 'link':
      return (
        <Link href={node.href ?? ''} onOpen={onOpen}>
          {kids()}
        </Link>
      );
    case 'image':
      return <span className="vorn-md-image">{node.alt}</span>;
    case 'break':
      return <br />;
    case 'html':
      return <span className="vorn-mono">{node.text}</span>;
    default:
      throw new Error('Unhandled Markdown node');
  }
}

const taskBox = (checked: boolean) => <input type="checkbox" disabled checked={checked} aria-label={checked ? PREVIEW_TEXTS.taskDone : PREVIEW_TEXTS.taskOpen} readOnly />;

export function Block({ block, onOpen }: { block: MarkdownBlock; onOpen: Open }): ReactNode {
  switch (block.kind) {
    case 'heading': {
      const level = Math.min(6, Math.max(1, Number(block.level) || 1));
      const H = `h${level}` as 'h1';
      return <H>{inlines(inlinesOf(block), onOpen)}</H>;
    }
    case 'paragraph':
      return <p>{inlines(inlinesOf(block), onOpen)}</p>;
    case 'list': {
      const items = itemsOf(block);
      const drawItem = (item: (typeof items)[number], k: number) => {
        const [firstBlock, ...rest] = item.blocks;
        const box = item.checked === null || item.checked === undefined ? null : taskBox(item.checked);
        return (
          <li key={k} className={box ? 'vorn-md-task' : undefined}>
            {box && firstBlock?.kind === 'paragraph' ? (
              <>
                <p>
                  {box} {inlines(inlinesOf(firstBlock), onOpen)}
                </p>
                {rest.map((b, j) => (
                  <Block key={j} block={b} onOpen={onOpen} />
                ))}
              </>
            ) : (
              <>
                {box}
                {item.blocks.map((b, j) => (
                  <Block key={j} block={b} onOpen={onOpen} />
                ))}
              </>
            )}
          </li>
        );
      };
      return block.ordered ? <ol start={Number(block.start ?? 1)}>{grouped(items, drawItem)}</ol> : <ul>{grouped(items, drawItem)}</ul>;
    }
    case 'code':
      return (
        <pre>
          <code>{String(block.text ?? '')}</code>
        </pre>
      );
    case 'quote':
      return (
        <blockquote>
          {blocksOf(block).map((b, k) => (
            <Block key={k} block={b} onOpen={onOpen} />
          ))}
        </blockquote>
      );
    case 'table': {
      const aligns = (block.aligns as string[] | undefined) ?? [];
      const align = (c: number) => (aligns[c] === 'left' || aligns[c] === 'center' || aligns[c] === 'right' ? aligns[c] : undefined);
      return (
        <table>
          <thead>
            <tr>
              {headOf(block).map((cell, c) => (
                <th key={c} style={{ textAlign: align(c) }}>
                  {inlines(cell, onOpen)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {grouped(rowsOf(block), (row, r) => (
              <tr key={r}>
                {row.map((cell, c) => (
                  <td key={c} style={{ textAlign: align(c) }}>
                    {inlines(cell, onOpen)}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
    }
    case 'rule':
      return <hr />;
    case 'html':
      return <pre className="vorn-md-html">{String(block.text ?? '')}</pre>;
    default:
      throw new Error('Unhandled Markdown node');
  }
}

/** The Markdown of the new side, or of the old one for a deleted file. */
export function MarkdownPreview({ state, onOpen, initialBudget = BUDGET_STEP }: { state: PreviewState; onOpen: Open; initialBudget?: number }) {
  const side: Preview | null = state.new?.kind === 'missing' ? state.old : state.new;
  const blocks = side?.kind === 'markdown' ? side.blocks : null;
  const [budget, setBudget] = useState(initialBudget);
  const [loadingAll, setLoadingAll] = useState(false);
  const pace = useRef({ ms: 0, nodes: 0 });
  const sentinel = useRef<HTMLDivElement>(null);
  const shown = useMemo(() => (blocks ? cut(blocks, budget) : null), [blocks, budget]);
  const total = useMemo(() => (blocks ? totalCount(blocks) : 0), [blocks]);
  const shownCount = shown ? totalCount(shown.blocks) : 0;
  const complete = shown?.complete ?? true;

  // The sentinel under the content grows the budget as it scrolls into view.
  useEffect(() => {
    const el = sentinel.current;
    if (!el || complete || typeof IntersectionObserver === 'undefined') return;
    let root: HTMLElement | null = el.parentElement;
    while (root && !/(auto|scroll)/.test(getComputedStyle(root).overflowY)) root = root.parentElement;
    const io = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setBudget((b) => Math.max(b, shownCount) + BUDGET_STEP), {
      root,
      rootMargin: `0px 0px ${root?.clientHeight ?? 0}px 0px`,
    });
    io.observe(el);
    return () => io.disconnect();
  }, [complete, shownCount]);

  // "Load all": one step per frame, measuring the time per node drawn.
  useEffect(() => {
    if (!loadingAll) return;
    if (complete) return setLoadingAll(false);
    const started = performance.now();
    const frame = requestAnimationFrame(() => {
      pace.current = { ms: pace.current.ms + (performance.now() - started), nodes: pace.current.nodes + BUDGET_STEP };
      setBudget((b) => Math.max(b, shownCount) + BUDGET_STEP);
    });
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one step a frame while everything loads; the count shown is read at the step
  }, [loadingAll, budget, complete]);

  if (!side) return <div className="vorn-preview-note">{LOADING}</div>;
  if (!blocks) {
    return (
      <div className="vorn-preview-note">
        <p>{side.kind === 'tooLarge' ? tooLarge(side.bytes) : CANT}</p>
        <p>{PREVIEW_TEXTS.diffStillShows}</p>
      </div>
    );
  }
  const estimate = pace.current.nodes > 0 ? secondsLeft(total - shownCount, pace.current.ms, pace.current.nodes) : null;
  const percent = total > 0 ? Math.round((shownCount / total) * 100) : 100;
  return (
    <div className="vorn-markdown">
      {!complete && (
        <div className="vorn-md-bar" role="status">
          {loadingAll ? (
            <>
              <span>{PREVIEW_TEXTS.loadingAll}</span>
              <progress max={100} value={percent} aria-label={PREVIEW_TEXTS.loadingAll} />
              {estimate !== null && <span>{PREVIEW_TEXTS.secondsLeft(estimate)}</span>}
              <button type="button" onClick={() => setLoadingAll(false)}>
                {PREVIEW_TEXTS.stop}
              </button>
            </>
          ) : (
            <>
              <span>{PREVIEW_TEXTS.inParts}</span>
              <button type="button" onClick={() => setLoadingAll(true)}>
                {PREVIEW_TEXTS.loadAll(estimate)}
              </button>
            </>
          )}
        </div>
      )}
      {grouped(shown!.blocks, (b, k) => (
        <Block key={k} block={b} onOpen={onOpen} />
      ))}
      {!complete && (
        <div className="vorn-md-more">
          <span className="vorn-spinner" aria-hidden="true" />
          {PREVIEW_TEXTS.loadingMore}
          <span className="vorn-placeholder-bar" />
          <span className="vorn-placeholder-bar" />
          <span className="vorn-placeholder-bar" />
        </div>
      )}
      <div ref={sentinel} style={{ height: 1 }} />
    </div>
  );
}
