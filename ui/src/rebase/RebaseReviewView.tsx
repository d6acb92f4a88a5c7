// The review of a branch rebased in memory before it moves: the merged files by the commit
// they came from, one file's change as the rebase left it or as it was before, and the three
// ways on (accept, resolve by hand, cancel) with the way back to the graph.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { AiMergedFile } from '../api/squash';
import { errorSentence } from '../lib/error';
import type { DiffCalls } from '../model/repo/diffPane';
import { useHeight } from '../model/repo/useHeight';
import { DIFF_TEXTS } from '../model/repo/texts';
import { cleanCommits, reviewGroups, type Review } from '../model/rebase/rebase';
import { InlineDiff } from '../repo/ByCommit';
import './rebase.css';
import { REBASE_TEXTS as T } from '../model/rebase/texts';

export interface RebaseReviewProps {
  /** The tab's diff calls: each file's change loads through them. */
  diffs: Pick<DiffCalls, 'loader'>;
  review: Review;
  finishing: boolean;
  /** The AI tool's display name. */
  ai: string;
  /** Only the shown tab's view takes Escape. */
  active: boolean;
  /** The view was opened from the keyboard: it takes the focus. */
  takeFocus: boolean;
  onAccept(): void;
  onResolveMyself(): void;
  onCancel(): void;
  onBack(): void;
}

type Shown = 'result' | 'before';

const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const keyOf = (f: AiMergedFile) => `${f.commit}\n${f.file}`;

export function RebaseReviewView(p: RebaseReviewProps) {
  const { outcome } = p.review;
  const groups = useMemo(() => reviewGroups(outcome.aiMerged), [outcome.aiMerged]);
  const [picked, setPicked] = useState<string | null>(null);
  const [shown, setShown] = useState<Shown>('result');
  const current = outcome.aiMerged.find((f) => keyOf(f) === picked) ?? outcome.aiMerged[0] ?? null;
  const clean = cleanCommits(outcome);
  const view = useRef<HTMLElement>(null);
  const finishing = useRef(p.finishing);
  finishing.current = p.finishing;
  const back = useRef(p.onBack);
  back.current = p.onBack;

  useEffect(() => {
    if (p.takeFocus) view.current?.focus({ preventScroll: true });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- on mount only: the review takes the focus when it opens
  }, []);

  // Escape goes back to the graph when nothing nearer took it, and never while finishing.
  useEffect(() => {
    if (!p.active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      e.preventDefault();
      if (!finishing.current) back.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [p.active]);

  const off = p.finishing ? T.finishing : undefined;
  const guard = (action: () => void) => () => {
    if (!p.finishing) action();
  };
  return (
    <section ref={view} className="vorn-rebase-review" aria-label={T.viewLabel} aria-busy={p.finishing || undefined} tabIndex={-1} data-rebase-review={p.review.branch}>
      <header className="vorn-rebase-review-head">
        <button type="button" className="vorn-button vorn-button-small" aria-disabled={p.finishing || undefined} title={off} onClick={guard(p.onBack)}>
          {T.back}
          <kbd>{T.backKey}</kbd>
        </button>
        <div className="vorn-rebase-review-titles">
          <h2>{T.title(p.ai)}</h2>
          <p className="vorn-muted">{T.subtitle(p.review.branch, p.review.onto.label)}</p>
        </div>
        <div className="vorn-rebase-review-actions">
          <button type="button" className="vorn-button" aria-disabled={p.finishing || undefined} title={off} onClick={guard(p.onCancel)}>
            {T.cancel}
          </button>
          <button type="button" className="vorn-button" aria-disabled={p.finishing || undefined} title={off} onClick={guard(p.onResolveMyself)}>
            {T.resolveMyself}
          </button>
          <button type="button" className="vorn-button vorn-button-primary" aria-disabled={p.finishing || undefined} title={off} onClick={guard(p.onAccept)}>
            {p.finishing ? T.finishing : T.accept}
          </button>
        </div>
      </header>
      <div className="vorn-rebase-review-body">
        <nav className="vorn-rebase-review-rail" aria-label={T.railLabel}>
          {groups.map((g) => (
            <section key={g.commit} className="vorn-rebase-review-commit" aria-label={`${g.commit.slice(0, 7)} ${g.summary}`}>
              <h3>
                <code>{g.commit.slice(0, 7)}</code> <span title={g.summary}>{g.summary}</span>
              </h3>
              <ul>
                {g.files.map((f) => (
                  <li key={f.file}>
                    <button type="button" className="vorn-rebase-review-file" title={f.file} aria-current={current !== null && keyOf(f) === keyOf(current) ? 'true' : undefined} onClick={() => setPicked(keyOf(f))}>
                      <span className="vorn-rebase-review-dot" aria-hidden="true" />
                      {lastSegment(f.file)}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          ))}
          {clean > 0 && <p className="vorn-muted vorn-rebase-review-footer">{T.footer(clean)}</p>}
        </nav>
        {current !== null && <MergedFile key={keyOf(current)} {...p} file={current} shown={shown} onShown={setShown} />}
      </div>
    </section>
  );
}

function MergedFile(p: RebaseReviewProps & { file: AiMergedFile; shown: Shown; onShown(s: Shown): void }) {
  const f = p.file;
  return (
    <div className="vorn-rebase-review-main">
      <div className="vorn-rebase-review-file-head">
        <strong className="vorn-rebase-review-path" title={f.file}>
          {f.file}
        </strong>
        <span className="vorn-muted">{T.inCommit(f.commit)}</span>
        <div className="vorn-segmented" role="group" aria-label={T.showAs}>
          {(['result', 'before'] as const).map((s) => (
            <button key={s} type="button" aria-pressed={p.shown === s} onClick={() => p.onShown(s)}>
              {s === 'result' ? T.result : T.before}
            </button>
          ))}
        </div>
      </div>
      {f.explanation !== '' && <p className="vorn-rebase-review-note">{T.explanation(f.explanation)}</p>}
      {p.shown === 'result' && f.dropped ? (
        <p className="vorn-diff-message">{T.dropped(p.ai)}</p>
      ) : (
        <FileChange key={p.shown} {...p} sha={p.shown === 'result' ? f.rebased : f.commit} />
      )}
    </div>
  );
}

/** The file's change in one commit, read through the diff loader. */
function FileChange(p: RebaseReviewProps & { file: AiMergedFile; shown: Shown; sha: string }) {
  const loader = useMemo(() => p.diffs.loader({ path: p.file.file, oldPath: null, side: { kind: 'commit', sha: p.sha }, ignoreWhitespace: false }), [p.diffs, p.sha, p.file.file]);
  useEffect(() => {
    loader.reload();
    return () => loader.stop();
  }, [loader]);
  const view = useSyncExternalStore(loader.subscribe, loader.get, loader.get);
  const box = useRef<HTMLDivElement>(null);
  const height = useHeight(box, 320);
  let body;
  if (view.error !== null)
    body = (
      <p className="vorn-line-error" role="alert">
        {errorSentence(view.error)}
      </p>
    );
  else if (view.diff === null) body = <p className="vorn-diff-message">{T.reading}</p>;
  else if (view.diff.binary) body = <p className="vorn-diff-message">{DIFF_TEXTS.binary}</p>;
  else if (view.diff.hunks.length === 0) body = <p className="vorn-diff-message">{p.shown === 'result' ? T.dropped(p.ai) : T.noChange}</p>;
  else body = <InlineDiff diff={view.diff} height={height} />;
  return (
    <div ref={box} className="vorn-rebase-review-diff">
      {body}
    </div>
  );
}
