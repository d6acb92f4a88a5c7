// The AI's plan of commits in place of the unstaged list: its header with "Commit all" and
// "Discard plan", the alerts, the changes in no commit, and one card per planned commit,
// newest first, each with its summary, "Review", a drop button and its files' hunks.

import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import type { CommitPlan } from '../api/ai';
import type { RepoStatus } from '../api/types';
import { ConfirmPopover } from '../kit/ConfirmPopover';
import { Icon } from '../kit/Icon';
import type { ComposeView } from '../model/compose/flow';
import { commitAllReason, leaving as leavingTimes, lineStatus, pathLines, type PlanEntry } from '../model/compose/plan';
import { planAlerts, type ComposeTexts } from '../model/compose/texts';
import { useReducedMotion } from '../model/launch/hooks';
import { GLYPHS } from '../model/repo/lists';
import './compose.css';

export interface PlanViewProps {
  t: ComposeTexts;
  entry: PlanEntry;
  view: ComposeView;
  status: RepoStatus | null;
  /** The commit form's summary, for a commit in the well. */
  draftSummary: string;
  /** A write of the working tree runs. */
  writing: boolean;
  /** An AI job runs in the tab. */
  aiBusy: boolean;
  /** Why no compose can start (AI off or not known), or null. */
  composeReason: string | null;
  /** The plan was just made: its cards rise in turn. */
  fresh: boolean;
  onShown: () => void;
  /** The busy indicator while the AI sorts the changes again. */
  composing: ReactNode;
  onChange: (plan: CommitPlan) => void;
  onStage: (index: number) => void;
  onDrop: (index: number) => void;
  onCommit: () => void;
  onDiscard: () => void;
  onRecompose: (opener: HTMLElement) => void;
}

export function PlanView(p: PlanViewProps) {
  const { t, view } = p;
  // While made commits leave, the plan they left from stays on screen.
  const entry = view.leaving?.entry ?? p.entry;
  const { plan } = entry;
  const busy = view.busy;
  const reduced = useReducedMotion();
  const root = useRef<HTMLElement>(null);
  const title = useRef<HTMLHeadingElement>(null);
  const [discardAt, setDiscardAt] = useState<{ x: number; y: number } | null>(null);
  const discardButton = useRef<HTMLButtonElement>(null);
  const reason = commitAllReason(entry, p.draftSummary, p.writing, t);
  const alerts = planAlerts(view, plan.commits.length, t);
  const left = pathLines(plan, plan.leftOut);
  const order = plan.commits.map((_, i) => i).filter((i) => i !== entry.inWell).reverse();
  const leaveStep = view.leaving ? leavingTimes(view.leaving.count).step : 0;

  const fresh = useRef(p.fresh);
  useEffect(() => {
    if (p.fresh) p.onShown();
  // eslint-disable-next-line react-hooks/exhaustive-deps -- tells once each time the plan turns fresh
  }, [p.fresh]);

  // A dropped card hands the focus to the summary now at its place, else to the title.
  const dropped = useRef<number | null>(null);
  useLayoutEffect(() => {
    const at = dropped.current;
    if (at === null) return;
    dropped.current = null;
    const fields = root.current?.querySelectorAll<HTMLInputElement>('.vorn-plan-card input') ?? [];
    (fields[Math.min(at, fields.length - 1)] ?? title.current)?.focus();
  }, [plan.commits.length]);

  // A well commit that landed: the last card slides up into the room it left.
  const landed = useRef(view.landed);
  useEffect(() => {
    if (view.landed === landed.current) return;
    landed.current = view.landed;
    const cards = root.current?.querySelectorAll<HTMLElement>('.vorn-plan-card');
    const last = cards?.[cards.length - 1];
    if (!reduced && last?.animate) last.animate([{ transform: 'translateY(12px)' }, { transform: 'none' }], { duration: 320, easing: 'cubic-bezier(0.22, 1, 0.36, 1)' });
  }, [view.landed, reduced]);

  const setSummary = (index: number, summary: string) =>
    p.onChange({ ...plan, commits: plan.commits.map((c, i) => (i === index ? { ...c, summary } : c)) });

  return (
    <section ref={root} className="vorn-plan" aria-label={t.planName} data-plan="">
      <header className="vorn-plan-head">
        <h3 ref={title} className="vorn-plan-title" tabIndex={-1} data-plan-title="">
          <span className="vorn-ai-star" aria-hidden="true">
            ✦
          </span>
          {t.planName}
        </h3>
        <span className="vorn-plan-count">{t.commitCount(plan.commits.length)}</span>
        <button
          type="button"
          className="vorn-button vorn-button-primary vorn-button-small"
          disabled={busy || reason !== null}
          title={reason ?? undefined}
          onClick={p.onCommit}
        >
          {busy ? t.committing : t.commitAllN(plan.commits.length)}
        </button>
        <button
          ref={discardButton}
          type="button"
          className="vorn-button vorn-button-quiet vorn-button-small"
          title={t.discardPlanTitle}
          disabled={busy || p.aiBusy}
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setDiscardAt({ x: r.left, y: r.bottom + 4 });
          }}
        >
          {t.discardPlan}
        </button>
      </header>
      {p.composing}
      {alerts.map((line, i) => (
        <div key={i} className={i > 0 && view.error?.kind === 'hookFailed' && line === view.error.detail ? 'vorn-plan-output' : 'vorn-line-error'} role="alert">
          {line}
        </div>
      ))}
      <div className="vorn-plan-body">
        {left.length > 0 && (
          <div className="vorn-plan-left">
            <h4>{t.notInACommit}</h4>
            <ul>
              {left.map((l) => (
                <PathItem key={l.path} line={l} status={p.status} />
              ))}
            </ul>
          </div>
        )}
        <ol className="vorn-plan-cards">
          {order.map((index, position) => {
            const commit = plan.commits[index]!;
            const stale = entry.stale.has(index);
            const moved = entry.moved.get(index);
            const leaving = view.leaving !== null && index < view.leaving.count;
            const style: CSSProperties = {};
            if (!reduced && fresh.current) {
              style.animationDelay = `${position * 60}ms`;
              (style as Record<string, string>)['--vorn-ring-delay'] = `${240 + position * 60}ms`;
            }
            if (leaving && !reduced) style.animationDelay = `${index * leaveStep}ms`;
            return (
              <li
                key={entry.ids[index] ?? index}
                className={`vorn-plan-card${fresh.current && !reduced ? ' vorn-plan-rise' : ''}${leaving ? ' vorn-leaving vorn-sheen' : ''}`}
                data-commit={index}
                data-stale={stale || undefined}
                data-leaving={leaving || undefined}
                aria-label={t.proposedCommit(index + 1)}
                style={style}
              >
                <div className="vorn-plan-card-head">
                  <span className="vorn-plan-ring" aria-hidden="true">
                    {index + 1}
                  </span>
                  <input
                    className="vorn-input vorn-plan-summary"
                    aria-label={t.summaryOf(index + 1)}
                    value={commit.summary}
                    readOnly={busy}
                    onChange={(e) => setSummary(index, e.currentTarget.value)}
                  />
                  <button
                    type="button"
                    className="vorn-button vorn-button-small"
                    title={t.reviewTitle}
                    disabled={busy || p.writing || p.aiBusy || stale || leaving}
                    onClick={() => p.onStage(index)}
                  >
                    {t.reviewCommit}
                  </button>
                  <button
                    type="button"
                    className="vorn-icon-button"
                    aria-label={t.dropCommit(index + 1)}
                    title={t.dropTitle}
                    disabled={busy || leaving}
                    onClick={() => {
                      dropped.current = position;
                      p.onDrop(index);
                    }}
                  >
                    <Icon name="close" size={12} />
                  </button>
                </div>
                <ul>
                  {pathLines(plan, commit.units).map((l) => (
                    <PathItem key={l.path} line={l} status={p.status} />
                  ))}
                </ul>
                {stale && (
                  <div className="vorn-plan-stale">
                    <span>{moved !== undefined ? t.changedSince(moved) : t.changesMoved}</span>
                    <button type="button" className="vorn-button vorn-button-small" disabled={busy || p.composeReason !== null} title={p.composeReason ?? undefined} onClick={(e) => p.onRecompose(e.currentTarget)}>
                      {t.recompose}
                    </button>
                  </div>
                )}
              </li>
            );
          })}
        </ol>
      </div>
      {discardAt && (
        <ConfirmPopover
          text={t.discardPlanConfirm}
          confirmLabel={t.discardPlan}
          at={discardAt}
          onConfirm={() => {
            setDiscardAt(null);
            p.onDiscard();
          }}
          onCancel={() => {
            setDiscardAt(null);
            discardButton.current?.focus();
          }}
          onDismiss={() => setDiscardAt(null)}
        />
      )}
    </section>
  );
}

function PathItem({ line, status }: { line: ReturnType<typeof pathLines>[number]; status: RepoStatus | null }) {
  const mark = GLYPHS[lineStatus(line, status)];
  return (
    <li className="vorn-plan-path" data-path={line.path}>
      <span className={`vorn-glyph vorn-tone-${mark.tone}`} aria-label={mark.word}>
        {mark.glyph}
      </span>
      <span className={lineStatus(line, status) === 'deleted' ? 'vorn-plan-file vorn-file-deleted' : 'vorn-plan-file'}>{line.path}</span>
      <span className="vorn-plan-hunks">{line.text}</span>
    </li>
  );
}


/** "✦ Compose" in the Changes header: its tooltip is its reason, or what it will sort. */
export function ComposeButton(p: { t: ComposeTexts; reason: string | null; files: number; onPress: (opener: HTMLElement) => void }) {
  return (
    <button
      type="button"
      className="vorn-button vorn-button-small vorn-compose-button"
      data-compose=""
      disabled={p.reason !== null}
      title={p.reason ?? p.t.composeHint(p.files)}
      onClick={(e) => p.onPress(e.currentTarget)}
    >
      <span className="vorn-ai-star" aria-hidden="true">
        ✦
      </span>
      {p.t.compose}
    </button>
  );
}
