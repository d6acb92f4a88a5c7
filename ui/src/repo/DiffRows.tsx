// The rows of a drawn diff: a hunk header with its actions, an inline line with both line
// numbers, a half of a side-by-side pair, and a line's text with its changed characters.

import { memo, type ReactNode } from 'react';
import type { DiffLine, FileDiff } from '../api/types';
import { clippedMarks, type Cell, type HunkAction, type InlineRow } from '../model/repo/diff';
import { DIFF_TEXTS } from '../model/repo/texts';

export const HunkHeader = memo(function HunkHeader(p: {
  top: number;
  text: string;
  cursor: boolean;
  actions: HunkAction[];
  reason: string | null;
  onAction: (a: HunkAction, el: HTMLElement) => void;
}) {
  return (
    <div className="vorn-diff-row vorn-hunk-head" style={{ top: p.top }} data-cursor={p.cursor || undefined}>
      <span className="vorn-diff-text">{p.text}</span>
      {p.actions.map((a) => (
        <button key={a} type="button" aria-disabled={p.reason !== null || undefined} title={p.reason ?? undefined} onClick={(e) => p.onAction(a, e.currentTarget)}>
          {DIFF_TEXTS[a]}
        </button>
      ))}
    </div>
  );
});

export const InlineLine = memo(function InlineLine(p: { top: number; row: InlineRow & { kind: 'line' }; line: DiffLine; digits: number; width: string | undefined }) {
  const gutter = { width: `calc(${p.digits}ch + 12px)` };
  return (
    <div className="vorn-diff-row" data-kind={p.row.type} style={{ top: p.top, width: p.width }}>
      <span className="vorn-gutter" style={gutter}>
        {p.row.old ?? ''}
      </span>
      <span className="vorn-gutter" style={gutter}>
        {p.row.new ?? ''}
      </span>
      <LineText line={p.line} />
    </div>
  );
});

function LineText({ line }: { line: DiffLine }) {
  if (line.kind === 'noNewline') return <span className="vorn-diff-text">{line.text.trimStart()}</span>;
  const marks = clippedMarks(line.text, line.marks);
  if (marks.length === 0) return <span className="vorn-diff-text">{line.text}</span>;
  const parts: ReactNode[] = [];
  let at = 0;
  marks.forEach(([a, b], i) => {
    if (a > at) parts.push(line.text.slice(at, a));
    parts.push(
      <mark key={i} className={line.kind === 'add' ? 'vorn-mark-add' : 'vorn-mark-del'}>
        {line.text.slice(a, b)}
      </mark>,
    );
    at = b;
  });
  parts.push(line.text.slice(at));
  return <span className="vorn-diff-text">{parts}</span>;
}

export function SplitCell({ cell, diff, hunk, digits, x }: { cell: Cell | null; diff: FileDiff; hunk: number; digits: number; x: number }) {
  if (cell === null) return <span className="vorn-split-half" />;
  const line = diff.hunks[hunk]!.lines[cell.line]!;
  return (
    <span className="vorn-split-half" data-kind={cell.type}>
      <span className="vorn-gutter" style={{ width: `calc(${digits}ch + 12px)` }}>
        {cell.number ?? ''}
      </span>
      <span className="vorn-split-text">
        <span className="vorn-split-shift" style={x === 0 ? undefined : { transform: `translateX(${-x}px)` }}>
          <LineText line={line} />
        </span>
      </span>
    </span>
  );
}
