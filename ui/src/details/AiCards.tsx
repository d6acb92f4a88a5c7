// The AI's answers in the details column: the review panel (summary and findings), the
// "What this changed" card of a commit, and the branch card comparing a branch with its
// base. The answers themselves come from the tab's answer stores.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { CodeReview, CommitExplanation } from '../api/aiReview';
import { errorSentence } from '../lib/error';
import type { AiProvider } from '../lib/errorTexts';
import type { AnswerResult, PendingAsk } from '../model/ai/useAiAnswer';
import { usePendingAsk } from '../model/ai/useAiAnswer';
import type { AiTexts } from '../model/ai/texts';
import { AiBusy } from '../kit/AiBusy';
import { AiConsent } from '../kit/AiConsent';
import { Icon } from '../kit/Icon';
import { relativeTime } from '../kit/time';
import './aiCards.css';

export type ReviewFinding = CodeReview['findings'][number];

/** The consent question a button asks first while the tool is not allowed here. */
export interface ConsentAsk {
  repository: string;
  provider: AiProvider;
  login: string | null;
  /** Allows the tool, then asks. */
  onAllow(): void;
}

const KIND_TONE = { bug: 'negative', risk: 'caution', test: 'muted' } as const;

export function findingLabel(texts: AiTexts, kind: ReviewFinding['kind']): string {
  return kind === 'test' ? texts.findingKind.missingTest : texts.findingKind[kind];
}

export const findingPlace = (f: ReviewFinding): string => (f.line === null ? f.path : `${f.path}:${f.line}`);

/** A button that asks, or first opens the consent question under itself. */
function AskButton(p: { label: ReactNode; className?: string; consent: ConsentAsk | null; blocked: string | null; onAsk(): void; buttonRef?: React.Ref<HTMLButtonElement> }) {
  const own = useRef<HTMLButtonElement | null>(null);
  const [asking, setAsking] = useState(false);
  return (
    <>
      <button
        ref={(el) => {
          own.current = el;
          if (typeof p.buttonRef === 'function') p.buttonRef(el);
          else if (p.buttonRef) (p.buttonRef as React.MutableRefObject<HTMLButtonElement | null>).current = el;
        }}
        type="button"
        className={p.className ?? 'vorn-button vorn-button-small'}
        disabled={p.blocked !== null}
        title={p.blocked ?? undefined}
        onClick={() => (p.consent ? setAsking(true) : p.onAsk())}
      >
        {p.label}
      </button>
      {asking && p.consent && (
        <AiConsent
          repository={p.consent.repository}
          provider={p.consent.provider}
          login={p.consent.login}
          opener={own.current}
          align="left"
          onAllow={() => {
            setAsking(false);
            p.consent?.onAllow();
          }}
          onCancel={() => setAsking(false)}
          onDismiss={() => setAsking(false)}
        />
      )}
    </>
  );
}

function Placeholders() {
  return (
    <div className="vorn-ai-placeholders" aria-hidden="true">
      <span className="vorn-shimmer" />
      <span className="vorn-shimmer" />
      <span className="vorn-shimmer" />
    </div>
  );
}

/** Focus follows a run: to Cancel when it starts and nothing has focus, to the next button when it ends. */
function useRunFocus(running: boolean, cancel: { current: HTMLElement | null }, after: { current: HTMLElement | null }) {
  const was = useRef(running);
  useEffect(() => {
    const idle = () => document.activeElement === null || document.activeElement === document.body;
    if (running && !was.current && idle()) cancel.current?.focus();
    if (!running && was.current && idle()) after.current?.focus();
    was.current = running;
  }, [running, cancel, after]);
}

export interface ReviewPanelProps {
  review: AnswerResult<CodeReview>;
  texts: AiTexts;
  /** How many files are reviewed, when known. */
  files: number | null;
  onAsk(): void;
  onAskAgain(): void;
  onCancel(): void;
  onOpenFinding(finding: ReviewFinding, element: HTMLElement): void;
  canOpen(finding: ReviewFinding): boolean;
  consent: ConsentAsk | null;
  blocked: string | null;
  settling?: boolean;
  title: string;
  subtitle?: string | null;
  pending?: PendingAsk | null;
  now?: number;
}

export function ReviewPanel(p: ReviewPanelProps) {
  const t = p.texts;
  const r = p.review;
  const panel = useRef<HTMLElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const nextRef = useRef<HTMLButtonElement>(null);
  const running = r.phase === 'running';
  useRunFocus(running, cancelRef, nextRef);
  usePendingAsk(p.pending ?? null, r, { allowed: p.consent === null, blocked: p.blocked, settling: p.settling ?? false }, p.onAsk, panel);
  const answer = r.phase === 'answered' ? r.answer : null;
  return (
    <section ref={panel} tabIndex={-1} className="vorn-ai-review" aria-label={p.title} data-ai-review="">
      {running ? (
        <>
          <AiBusy
            phase="running"
            start={r.startedAt}
            text={p.files === null ? t.reviewing : t.reviewingFiles(p.files)}
            timer="late"
            onCancel={p.onCancel}
            cancelLabel={t.cancel}
            cancelRef={cancelRef}
          />
          <Placeholders />
        </>
      ) : answer !== null ? (
        <>
          <h3 className="vorn-ai-heading">
            <span aria-hidden="true">✦ </span>
            {p.title}
          </h3>
          {p.subtitle && <p className="vorn-muted vorn-ai-subtitle">{p.subtitle}</p>}
          <p className="vorn-ai-summary">{answer.summary}</p>
          {answer.findings.length === 0 ? (
            <p className="vorn-muted">{t.noFindings}</p>
          ) : (
            <ul className="vorn-ai-findings">
              {answer.findings.map((f, i) => (
                <li key={i}>
                  <Finding finding={f} texts={t} open={p.canOpen(f) ? (el) => p.onOpenFinding(f, el) : null} />
                </li>
              ))}
            </ul>
          )}
          {r.error && (
            <p className="vorn-negative" role="alert">
              {errorSentence(r.error)}
            </p>
          )}
          <button ref={nextRef} type="button" className="vorn-button vorn-button-small" disabled={p.blocked !== null} title={p.blocked ?? undefined} onClick={p.onAskAgain}>
            {t.reviewAgain}
          </button>
        </>
      ) : (
        <>
          {r.phase === 'failed' && r.error && (
            <p className="vorn-negative" role="alert">
              {errorSentence(r.error)}
            </p>
          )}
          <AskButton buttonRef={nextRef} label={`✦ ${t.reviewWith}`} consent={p.consent} blocked={p.blocked} onAsk={p.onAsk} />
        </>
      )}
    </section>
  );
}

function Finding({ finding: f, texts, open }: { finding: ReviewFinding; texts: AiTexts; open: ((el: HTMLElement) => void) | null }) {
  const body = (
    <>
      <span className={`vorn-ai-finding-kind vorn-tone-${KIND_TONE[f.kind]}`}>{findingLabel(texts, f.kind)}</span>
      <span className="vorn-ai-finding-place vorn-mono">{findingPlace(f)}</span>
      <span className="vorn-ai-finding-text">{f.text}</span>
    </>
  );
  return open ? (
    <button type="button" className="vorn-ai-finding" data-finding="" onClick={(e) => open(e.currentTarget)}>
      {body}
    </button>
  ) : (
    <div className="vorn-ai-finding" data-finding="">
      {body}
    </div>
  );
}

/** The relative time of a review's answer, "Reviewed 5 minutes ago". */
export const reviewedText = (texts: AiTexts, at: number | null, now: number): string | null => (at === null ? null : texts.reviewedAt(relativeTime(at / 1000, now)));

export interface ExplainCardProps {
  explain: AnswerResult<CommitExplanation>;
  texts: AiTexts;
  /** The progress line while it runs. */
  reading: string;
  consent: ConsentAsk | null;
  blocked: string | null;
  onAsk(): void;
  onCancel(): void;
  /** Asks for the review (the answered card's "Review"). */
  onReview?: (() => void) | null;
  /** Sends the explain prompt to the terminal's AI ("Ask a follow-up"). */
  onFollowUp?: (() => void) | null;
  /** What follows the summary (the branch card's files). */
  extra?: ReactNode;
  pending?: PendingAsk | null;
  settling?: boolean;
}

export function ExplainCard(p: ExplainCardProps) {
  const t = p.texts;
  const e = p.explain;
  const card = useRef<HTMLDivElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const nextRef = useRef<HTMLButtonElement>(null);
  useRunFocus(e.phase === 'running', cancelRef, nextRef);
  usePendingAsk(p.pending ?? null, e, { allowed: p.consent === null, blocked: p.blocked, settling: p.settling ?? false }, p.onAsk, card);
  return (
    <div ref={card} tabIndex={-1} className="vorn-ai-card" data-ai-explain="">
      {e.phase === 'running' ? (
        <>
          <AiBusy phase="running" start={e.startedAt} text={p.reading} timer="late" onCancel={p.onCancel} cancelLabel={t.cancel} cancelRef={cancelRef} />
          <Placeholders />
        </>
      ) : e.phase === 'answered' && e.answer ? (
        <>
          <h3 className="vorn-ai-heading">
            <span aria-hidden="true">✦ </span>
            {t.whatChanged}
          </h3>
          <p className="vorn-ai-summary">{e.answer.summary}</p>
          {p.extra}
          {(p.onReview || p.onFollowUp) && (
            <div className="vorn-row-gap">
              {p.onReview && (
                <button ref={nextRef} type="button" className="vorn-button vorn-button-small" disabled={p.blocked !== null} title={p.blocked ?? undefined} onClick={p.onReview}>
                  <span aria-hidden="true">✦ </span>
                  {t.review}
                </button>
              )}
              {p.onFollowUp && (
                <button type="button" className="vorn-button vorn-button-small vorn-button-quiet" title={t.followUpTitle} onClick={p.onFollowUp}>
                  {t.askFollowUp}
                </button>
              )}
            </div>
          )}
        </>
      ) : (
        <>
          {e.phase === 'failed' && e.error && (
            <p className="vorn-negative" role="alert">
              {errorSentence(e.error)}
            </p>
          )}
          <AskButton
            buttonRef={nextRef}
            className="vorn-button vorn-button-small vorn-ai-ask"
            label={
              <>
                <span aria-hidden="true">✦ </span>
                {t.whatChanged}
              </>
            }
            consent={p.consent}
            blocked={p.blocked}
            onAsk={p.onAsk}
          />
        </>
      )}
    </div>
  );
}

export interface BranchCardProps {
  branch: string;
  base: string;
  texts: AiTexts;
  explain: Omit<ExplainCardProps, 'reading' | 'texts' | 'extra' | 'onFollowUp'>;
  /** The branch review section. */
  review: ReactNode;
  onClose(): void;
}

export function BranchCard(p: BranchCardProps) {
  const title = p.texts.branchCardTitle(p.branch, p.base);
  const files = p.explain.explain.phase === 'answered' ? (p.explain.explain.answer?.files ?? []) : [];
  return (
    <section className="vorn-ai-branch-card" aria-label={title} data-branch-card="">
      <header className="vorn-ai-branch-head">
        <h2>{title}</h2>
        <button type="button" className="vorn-icon-button" aria-label={p.texts.closeCard} title={p.texts.closeCard} onClick={p.onClose}>
          <Icon name="close" size={12} />
        </button>
      </header>
      <ExplainCard
        {...p.explain}
        texts={p.texts}
        reading={p.texts.readingBranch}
        extra={
          files.length > 0 && (
            <ul className="vorn-ai-branch-files">
              {files.map((f) => (
                <li key={f.path}>
                  <span className="vorn-mono">{f.path}</span> <span className="vorn-muted">{f.note}</span>
                </li>
              ))}
            </ul>
          )
        }
      />
      {p.review}
    </section>
  );
}
