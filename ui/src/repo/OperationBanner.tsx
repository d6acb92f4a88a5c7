// The banner above the staging lists while an operation is stopped or a pop left
// conflicts: what is applied onto what, how many files conflict, the ways out and the list
// of conflicted files.

import { useRef, useState } from 'react';
import type { RepoStatus } from '../api/types';
import { REASONS } from '../model/app/dispatcher';
import { ConfirmPopover } from '../kit/ConfirmPopover';
import type { MenuSubject } from './fileMenu';
import { conflictCount, conflictLabel, operationTitle, popTitle, resolvedText, skipText, type Controls } from '../model/repo/operations';
import { EXIT_TEXTS } from '../model/repo/texts';
import { type AiResolveStatus } from '../model/conflicts/ai';
import { errorSentence } from '../lib/error';
import { AI_CONFLICT_TEXTS as AI_T } from '../model/conflicts/texts';

/** The AI resolution as the banner shows it, with its buttons. */
export interface BannerAi {
  name: string;
  status: AiResolveStatus | null;
  /** Why the AI cannot be asked now, or null. */
  reason: string | null;
  /** The accept button's label while suggestions wait. */
  accept: string | null;
  onResolve: (opener: HTMLElement) => void;
  onAccept: () => void;
  onReview: () => void;
  onStop: () => void;
  onDiscard: () => void;
}

/** The ways out of a stopped operation, shared by the banner, the conflicts view and the notice strip. */
export interface ExitProps {
  status: RepoStatus;
  controls: Controls;
  onContinue: () => void;
  onSkip: () => void;
  onAbort: () => void;
  onRestore: () => void;
}

export interface BannerProps extends ExitProps {
  /** Null while the conflicts view is not there: its buttons say so. */
  onShowConflicts: ((path: string | null) => void) | null;
  onMenu: (subject: MenuSubject, at: { x: number; y: number }, element: HTMLElement) => void;
  /** The AI resolution, when the tab has an AI. */
  ai?: BannerAi | null;
}

/** The banner shows while conflicts exist or continue, abort or restore is offered. */
export const bannerShown = (status: RepoStatus, c: Controls) => status.conflicted.length > 0 || c.continue !== null || c.abort !== null || c.restore !== null;

export function OperationBanner(p: BannerProps) {
  const { status } = p;
  const n = status.conflicted.length;
  return (
    <div className="vorn-banner" role="region" aria-label={EXIT_TEXTS.conflictedFiles}>
      {status.paused?.commit && (
        <div title={status.paused.commit.summary}>
          <code>{status.paused.commit.sha.slice(0, 7)}</code> {status.paused.commit.summary}
        </div>
      )}
      <OperationTitle status={status} />
      <div>{n > 0 ? conflictCount(n) : resolvedText(status)}</div>
      {n > 0 && <BannerAiPart ai={p.ai ?? null} onShowConflicts={p.onShowConflicts} />}
      <ExitButtons {...p} />
      {n > 0 && (
        <ul className="vorn-conflicted" aria-label={EXIT_TEXTS.conflictedFiles}>
          {status.conflicted.map((c) => {
            const label = conflictLabel(c.kind, status);
            const menu = (el: HTMLElement, at: { x: number; y: number }) => p.onMenu({ kind: 'conflicted', path: c.path }, at, el);
            return (
              <li
                key={c.path}
                data-path={c.path}
                onContextMenu={(e) => {
                  e.preventDefault();
                  menu(e.currentTarget, { x: e.clientX, y: e.clientY });
                }}
                onKeyDown={(e) => {
                  if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
                    e.preventDefault();
                    const r = e.currentTarget.getBoundingClientRect();
                    menu(e.currentTarget, { x: r.left, y: r.bottom });
                  }
                }}
              >
                <span className="vorn-bang" aria-hidden="true">
                  !
                </span>
                <button type="button" title={p.onShowConflicts === null ? REASONS.notReady : undefined} onClick={() => p.onShowConflicts?.(c.path)}>
                  {c.path}
                </button>
                {label && <span className="vorn-changes-count">{label}</span>}
                {perFile(p.ai, c.path) > 0 && <span className="vorn-ai-count">{AI_T.rowSuggestions(perFile(p.ai, c.path))}</span>}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

const perFile = (ai: BannerAi | null | undefined, path: string) => (ai?.status?.state === 'ready' ? (ai.status.perFile.get(path) ?? 0) : 0);

/** The AI's progress with Show progress and Stop; its suggestions to accept; else Show conflicts and Resolve with the AI. */
function BannerAiPart({ ai, onShowConflicts }: { ai: BannerAi | null; onShowConflicts: ((path: string | null) => void) | null }) {
  const small = 'vorn-button vorn-button-small';
  const show = (
    <button
      type="button"
      className={small}
      aria-disabled={onShowConflicts === null || undefined}
      title={onShowConflicts === null ? REASONS.notReady : undefined}
      onClick={() => onShowConflicts?.(null)}
    >
      {EXIT_TEXTS.showConflicts}
    </button>
  );
  const st = ai?.status ?? null;
  if (ai !== null && st?.state === 'asking')
    return (
      <div className="vorn-banner-ai" data-ai-resolve="asking">
        <span>{AI_T.resolving(ai.name, st.at, st.of)}</span>
        <progress value={st.at} max={st.of} aria-label={AI_T.resolving(ai.name, st.at, st.of)} />
        <div className="vorn-row-gap">
          <button type="button" className={small} onClick={() => onShowConflicts?.(null)}>
            {AI_T.showProgress}
          </button>
          <button type="button" className={small} onClick={ai.onStop}>
            {AI_T.stop}
          </button>
        </div>
      </div>
    );
  if (ai !== null && st?.state === 'ready' && st.suggested > 0)
    return (
      <div className="vorn-row-gap" data-ai-resolve="ready">
        <button type="button" className={`${small} vorn-button-primary`} onClick={ai.onAccept}>
          {ai.accept}
        </button>
        <button type="button" className={small} onClick={ai.onReview}>
          {AI_T.review}
        </button>
        <button type="button" className={small} onClick={ai.onDiscard}>
          {AI_T.discard}
        </button>
      </div>
    );
  return (
    <>
      {st?.state === 'failed' && (
        <p className="vorn-negative" role="alert">
          {errorSentence(st.error)}
        </p>
      )}
      <div className="vorn-row-gap">
        {show}
        {ai !== null && (
          <button
            type="button"
            className={`${small} vorn-button-tonal`}
            data-ai-resolve-button=""
            aria-disabled={ai.reason !== null || undefined}
            title={ai.reason ?? undefined}
            onClick={(e) => ai.reason === null && ai.onResolve(e.currentTarget)}
          >
            {AI_T.resolveWith(ai.name)}
          </button>
        )}
      </div>
    </>
  );
}

/** What is applied onto what, the two sides in their colours; a pop when nothing is paused. */
export function OperationTitle({ status }: { status: RepoStatus }) {
  const title = operationTitle(status);
  return (
    <div className="vorn-banner-title">
      {title
        ? title.parts.map((part, i) => (
            <span key={i} className={part.tone ? `vorn-${part.tone}` : undefined}>
              {part.text}
            </span>
          ))
        : popTitle(status)}
    </div>
  );
}

type Exit = 'continue' | 'skip' | 'abort' | 'restore';

export function ExitButtons(p: ExitProps) {
  const [open, setOpen] = useState<{ exit: Exit; at: { x: number; y: number } } | null>(null);
  const refs = useRef<Partial<Record<Exit, HTMLButtonElement | null>>>({});
  const exits: Exit[] = ['continue', 'skip', 'abort', 'restore'];
  const run = (e: Exit) => (e === 'continue' ? p.onContinue() : e === 'skip' ? p.onSkip() : e === 'abort' ? p.onAbort() : p.onRestore());
  const question = (e: Exit) =>
    e === 'skip'
      ? { text: skipText(p.status), confirm: EXIT_TEXTS.skip }
      : e === 'abort'
        ? { text: EXIT_TEXTS.abortQuestion(p.status), confirm: EXIT_TEXTS.abort }
        : { text: EXIT_TEXTS.restoreQuestion, confirm: EXIT_TEXTS.restore };
  return (
    <div className="vorn-row-gap">
      {exits.map((e) => {
        const c = p.controls[e];
        if (c === null) return null;
        return (
          <button
            key={e}
            ref={(el) => {
              refs.current[e] = el;
            }}
            type="button"
            className={`vorn-button vorn-button-small${e === 'continue' ? ' vorn-button-primary' : ''}`}
            aria-disabled={c.disabled !== null || undefined}
            title={c.disabled ?? undefined}
            onClick={(ev) => {
              if (c.disabled !== null) return;
              if (e === 'continue') return run(e);
              if (open?.exit === e) return setOpen(null);
              const r = ev.currentTarget.getBoundingClientRect();
              setOpen({ exit: e, at: { x: r.left, y: r.bottom + 4 } });
            }}
          >
            {EXIT_TEXTS[e]}
          </button>
        );
      })}
      {open && (
        <ConfirmPopover
          text={question(open.exit).text}
          confirmLabel={question(open.exit).confirm}
          at={open.at}
          busy={p.controls[open.exit]?.disabled != null}
          onConfirm={() => {
            const e = open.exit;
            setOpen(null);
            run(e);
          }}
          onCancel={() => {
            const e = open.exit;
            setOpen(null);
            refs.current[e]?.focus();
          }}
          onDismiss={() => setOpen(null)}
        />
      )}
    </div>
  );
}
