// A range's file shown one commit at a time: a section per commit that changes it, each
// with its own small diff (no hunk actions), four more sections as the list nears its end.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { errorSentence } from '../lib/error';
import type { FileChange, FileDiff } from '../api/types';
import { DIFF_ROW, contentWidths, diffWidths, inlineRows } from '../model/repo/diff';
import type { DiffCalls } from '../model/repo/diffPane';
import { HunkHeader, InlineLine } from './DiffRows';
import type { RangeCommit, RangeSide } from '../model/repo/openDiff';
import { SECTION_STEP, sectionEmpty, sections, sectionsShown } from '../model/repo/rangeDiff';
import { DIFF_TEXTS, RANGE_TEXTS } from '../model/repo/texts';

const SECTION_DIFF_PX = 288;
const OVERSCAN = 20;

type Answer = 'empty' | 'shown';

export function ByCommit(p: {
  diffs: Pick<DiffCalls, 'loader'>;
  range: RangeSide;
  file: FileChange;
  ignoreWhitespace: boolean;
}) {
  const all = useMemo(() => sections(p.range), [p.range]);
  const [shown, setShown] = useState(Math.min(SECTION_STEP, all.length));
  const [answers, setAnswers] = useState<ReadonlyMap<string, Answer>>(new Map());
  const list = useRef<HTMLDivElement>(null);

  const allAnswered = all.slice(0, shown).every((s) => answers.has(s.commit.sha));
  const grow = () => {
    const el = list.current;
    const toEnd = el ? el.scrollHeight - el.scrollTop - el.clientHeight : 0;
    setShown((n) => sectionsShown(n, all.length, allAnswered, toEnd));
  };
  // Answers can leave the list short of its end: look again once they are in.
  useEffect(grow, [allAnswered, shown, all.length]);

  return (
    <div ref={list} className="vorn-by-commit" onScroll={grow}>
      {all.slice(0, shown).map(({ number, commit }) =>
        answers.get(commit.sha) === 'empty' ? null : (
          <Section
            key={commit.sha}
            {...p}
            number={number}
            commit={commit}
            onAnswer={(a) => setAnswers((m) => (m.get(commit.sha) === a ? m : new Map(m).set(commit.sha, a)))}
          />
        ),
      )}
    </div>
  );
}

function Section(p: {
  diffs: Pick<DiffCalls, 'loader'>;
  file: FileChange;
  ignoreWhitespace: boolean;
  number: number;
  commit: RangeCommit;
  onAnswer: (a: Answer) => void;
}) {
  const loader = useMemo(
    () => p.diffs.loader({ path: p.file.path, oldPath: p.file.oldPath, side: { kind: 'commit', sha: p.commit.sha }, ignoreWhitespace: p.ignoreWhitespace }),
    [p.diffs, p.commit.sha, p.file.path, p.file.oldPath, p.ignoreWhitespace],
  );
  useEffect(() => {
    loader.reload();
    return () => loader.stop();
  }, [loader]);
  const view = useSyncExternalStore(loader.subscribe, loader.get, loader.get);
  const answered = view.answered > 0;
  useEffect(() => {
    if (answered) p.onAnswer(view.diff !== null && sectionEmpty(view.diff) ? 'empty' : 'shown');
  // eslint-disable-next-line react-hooks/exhaustive-deps -- reports each answer once, to the callback of that render
  }, [answered, view.diff]);

  const title = RANGE_TEXTS.sectionTitle(p.number, p.commit.sha.slice(0, 7), p.commit.summary);
  return (
    <section className="vorn-commit-section" aria-label={title}>
      <div className="vorn-commit-section-head">
        <span className="vorn-number-badge">{p.number}</span>
        <code>{p.commit.sha.slice(0, 7)}</code>
        <span className="vorn-commit-section-summary" title={p.commit.summary}>
          {p.commit.summary}
        </span>
      </div>
      {view.error !== null ? (
        <div className="vorn-line-error" role="alert">
          {errorSentence(view.error)}
        </div>
      ) : view.diff?.binary ? (
        <div className="vorn-diff-message">{DIFF_TEXTS.binary}</div>
      ) : view.diff ? (
        <InlineDiff diff={view.diff} height={SECTION_DIFF_PX} />
      ) : null}
    </section>
  );
}

/** A file's diff without hunk actions in a box of the given height, drawn a window of rows at a time. */
export function InlineDiff({ diff, height }: { diff: FileDiff; height: number }) {
  const rows = useMemo(() => inlineRows(diff), [diff]);
  const measured = useMemo(() => diffWidths(diff), [diff]);
  const width = useMemo(() => contentWidths(measured).inline, [measured]);
  const [top, setTop] = useState(0);
  const first = Math.max(0, Math.floor(top / DIFF_ROW) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((top + height) / DIFF_ROW) + OVERSCAN);
  return (
    <div className="vorn-viewport vorn-section-diff" style={{ height }} tabIndex={0} onScroll={(e) => setTop(e.currentTarget.scrollTop)}>
      <div style={{ height: rows.length * DIFF_ROW + (diff.truncated ? DIFF_ROW : 0), width }} />
      {rows.slice(first, last).map((row, k) => {
        const index = first + k;
        const at = index * DIFF_ROW;
        if (row.kind === 'header') return <HunkHeader key={`h${row.hunk}`} top={at} text={row.text} cursor={false} actions={[]} reason={null} onAction={() => undefined} />;
        if (row.kind === 'partial')
          return (
            <div key={`p${row.hunk}`} className="vorn-diff-row vorn-diff-message" style={{ top: at }}>
              {DIFF_TEXTS.partial}
            </div>
          );
        return <InlineLine key={`l${index}`} top={at} row={row} line={diff.hunks[row.hunk]!.lines[row.line]!} digits={measured.digits} width={width} />;
      })}
      {diff.truncated && (
        <div className="vorn-diff-row vorn-diff-message" style={{ top: rows.length * DIFF_ROW }}>
          {DIFF_TEXTS.truncated}
        </div>
      )}
    </div>
  );
}
