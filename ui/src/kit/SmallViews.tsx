// Small pieces many views share: the file status mark, the change breakdown that shrinks
// to fit, hook output, the pane splitter, a delayed flag, a sentence with its commands as
// code, the avatar bubble, rolling text and the discard question.

import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from 'react';
import type { FileChange } from '../api/types';
import { classNames, codeSpans } from '../lib/misc';
import { useReducedMotion } from '../model/launch/hooks';
import { categoryOf, countChanges, fittingForm, shownCategories, shownNumber, statsText, STEP_AFTER, type StatsForm } from './changeStats';
import { useEscape, useFocusTrap } from './dialog';
import { Icon, type IconName } from './Icon';
import { initials } from './initials';
import { dragSize, isVertical, keySize, type Edge, type Measure } from './splitter';
import { DISCARD_TEXTS } from './texts';

// ---- Status mark and change breakdown -------------------------------------------------------

const MARK_ICON: Record<FileChange['status'], IconName> = {
  added: 'plus',
  copied: 'plus',
  deleted: 'minus',
  renamed: 'arrowLeft',
  modified: 'more',
  typeChanged: 'more',
};

export function StatusMark({ status }: { status: FileChange['status'] }) {
  return <Icon name={MARK_ICON[status]} size={12} className={`vorn-mark-${categoryOf(status)}`} />;
}

export function ChangeStats({ files, form }: { files: readonly Pick<FileChange, 'status'>[]; form: StatsForm }) {
  const counts = countChanges(files);
  const shown = shownCategories(counts);
  if (shown.length === 0) return null;
  if (form === 'fold') return <span className="sr-only">{statsText(counts)}</span>;
  return (
    <span className="vorn-change-stats" aria-label={statsText(counts)}>
      {shown.map((k) => (
        <span key={k} className={`vorn-stat vorn-mark-${k}`} aria-hidden="true">
          <Icon name={k === 'added' ? 'plus' : k === 'deleted' ? 'minus' : 'more'} size={10} />
          {shownNumber(counts[k], form)}
        </span>
      ))}
    </span>
  );
}

/** The breakdown in the first form that fits its width; one form further when it still overflows. */
export function AdaptiveChangeStats({ files }: { files: readonly Pick<FileChange, 'status'>[] }) {
  const holder = useRef<HTMLSpanElement>(null);
  const [width, setWidth] = useState(Infinity);
  const stepped = useRef(new Map<string, StatsForm>());
  const counts = countChanges(files);
  const memo = `${width}:${counts.added}:${counts.changed}:${counts.deleted}`;
  const form = stepped.current.get(memo) ?? fittingForm(counts, width);

  useLayoutEffect(() => {
    const el = holder.current;
    if (!el || typeof ResizeObserver !== 'function') return;
    const watch = new ResizeObserver(() => setWidth(el.clientWidth));
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  // eslint-disable-next-line react-hooks/exhaustive-deps -- after every render on purpose: whatever was drawn is measured, and a form that overflows steps once
  useLayoutEffect(() => {
    const el = holder.current;
    if (el && el.scrollWidth - el.clientWidth > 1 && form !== 'fold') {
      stepped.current.set(memo, STEP_AFTER[form]);
      setWidth((w) => w);
    }
  });

  return (
    <span ref={holder} className="vorn-change-stats-fit">
      <ChangeStats files={files} form={form} />
    </span>
  );
}

export function HookOutput({ text, label = 'Hook output' }: { text: string; label?: string }) {
  return (
    <pre className="vorn-hook-output font-mono" tabIndex={0} aria-label={label}>
      {text}
    </pre>
  );
}

// ---- Pane splitter ---------------------------------------------------------------------------

let selectionHolds = 0;

function holdSelection(on: boolean): void {
  selectionHolds += on ? 1 : -1;
  if (on) document.getSelection()?.removeAllRanges();
  document.documentElement.style.userSelect = selectionHolds > 0 ? 'none' : '';
}

export interface PaneSplitterProps {
  label: string;
  edge: Edge;
  value: number;
  min: number;
  max: number;
  step: number;
  measure: () => Measure | null;
  show: (size: number) => void;
  commit: (size: number) => void;
  onReset: () => void;
  onEnter?: () => void;
  grip?: boolean;
}

export function PaneSplitter(p: PaneSplitterProps) {
  const drag = useRef<{ start: Measure; at: number; dragging: boolean; last: number; frame: number | null } | null>(null);
  const vertical = isVertical(p.edge);

  const end = (commit: boolean) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    holdSelection(false);
    if (d.frame !== null) cancelAnimationFrame(d.frame);
    if (commit && d.dragging) {
      p.show(d.last);
      p.commit(d.last);
    } else p.show(d.start.width);
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const start = p.measure();
    if (!start) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    holdSelection(true);
    drag.current = { start, at: vertical ? e.clientY : e.clientX, dragging: false, last: start.width, frame: null };
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const size = dragSize(p.edge, d.start, (vertical ? e.clientY : e.clientX) - d.at, d.dragging);
    if (size === null) return;
    d.dragging = true;
    d.last = size;
    if (d.frame === null) {
      d.frame = requestAnimationFrame(() => {
        if (drag.current === d) {
          d.frame = null;
          p.show(d.last);
        }
      });
    }
  };

  return (
    <div
      role="separator"
      aria-label={p.label}
      aria-orientation={vertical ? 'horizontal' : 'vertical'}
      aria-valuenow={p.value}
      aria-valuemin={p.min}
      aria-valuemax={p.max}
      tabIndex={0}
      className={classNames('vorn-splitter', vertical ? 'vorn-splitter-row' : 'vorn-splitter-column', p.grip && 'vorn-splitter-grip')}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={() => end(true)}
      onPointerCancel={() => end(false)}
      onLostPointerCapture={() => end(false)}
      onDoubleClick={p.onReset}
      onKeyDown={(e) => {
        if (e.ctrlKey || e.metaKey || e.altKey) return;
        if (e.key === 'Enter' && p.onEnter) {
          e.preventDefault();
          p.onEnter();
          return;
        }
        const m = p.measure();
        const size = m ? keySize(p.edge, e.key, m, p.step) : null;
        if (size === null) return;
        e.preventDefault();
        p.show(size);
        p.commit(size);
      }}
    />
  );
}

// ---- Delayed flag ------------------------------------------------------------------------------

/** True once the same non-null key has stayed for `ms`; false as soon as it changes. */
export function useDelayedFlag(key: unknown, ms: number): boolean {
  const [done, setDone] = useState<unknown>(undefined);
  useEffect(() => {
    if (key === null || key === undefined) return;
    const t = setTimeout(() => setDone(key), ms);
    return () => clearTimeout(t);
  }, [key, ms]);
  return key !== null && key !== undefined && Object.is(done, key);
}

/** A sentence whose backtick-marked commands show as code. */
export function WithCode({ text }: { text: string }) {
  return (
    <>
      {codeSpans(text).map((part, i) =>
        part.code ? (
          <code key={i} className="font-mono">
            {part.text}
          </code>
        ) : (
          part.text
        ),
      )}
    </>
  );
}

// ---- Avatar bubble and rolling text -----------------------------------------------------------

export function AvatarBubble({ name, url, size = 20 }: { name: string; url: string | null; size?: 18 | 20 | 32 }) {
  const style: CSSProperties = { width: size, height: size, fontSize: Math.round(size * 0.42) };
  return url ? (
    <img className="vorn-avatar" src={url} alt="" style={style} />
  ) : (
    <span className="vorn-avatar vorn-avatar-initials" aria-hidden="true" style={style}>
      {initials(name)}
    </span>
  );
}

export function RollingText({ text }: { text: string }) {
  const reduced = useReducedMotion();
  const [shown, setShown] = useState({ now: text, old: null as string | null });
  useEffect(() => {
    setShown((s) => (s.now === text ? s : { now: text, old: reduced ? null : s.now }));
  }, [text, reduced]);
  return (
    <span className="vorn-rolling">
      {shown.old !== null && (
        <span key={`old-${shown.old}`} className="vorn-roll-out" aria-hidden="true" onAnimationEnd={() => setShown((s) => ({ ...s, old: null }))}>
          {shown.old}
        </span>
      )}
      <span key={shown.now} className={shown.old !== null ? 'vorn-roll-in' : undefined}>
        {shown.now}
      </span>
    </span>
  );
}

export function useDiscardQuestion(dirty: boolean, close: () => void) {
  const [asking, setAsking] = useState(false);
  return {
    asking,
    request: () => (dirty ? setAsking(true) : close()),
    keep: () => setAsking(false),
    discard: () => {
      setAsking(false);
      close();
    },
  };
}

export function DiscardQuestion({ onKeep, onDiscard }: { onKeep: () => void; onDiscard: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const keep = useRef<HTMLButtonElement>(null);
  useEscape(onKeep);
  useFocusTrap(ref);
  useEffect(() => keep.current?.focus(), []);
  return (
    <div className="vorn-backdrop" onMouseDown={onKeep}>
      <div ref={ref} className="vorn-dialog vorn-quit" role="alertdialog" aria-modal="true" aria-label={DISCARD_TEXTS.title} onMouseDown={(e) => e.stopPropagation()}>
        <h2 className="text-lg font-semibold">{DISCARD_TEXTS.title}</h2>
        <p className="text-muted-foreground">{DISCARD_TEXTS.body}</p>
        <div className="vorn-row-gap vorn-end">
          <button type="button" className="vorn-button vorn-button-danger" onClick={onDiscard}>
            {DISCARD_TEXTS.discard}
          </button>
          <button ref={keep} type="button" className="vorn-button vorn-button-primary" onClick={onKeep}>
            {DISCARD_TEXTS.keep}
          </button>
        </div>
      </div>
    </div>
  );
}
