// The compose plan's parts for the Changes panel: the plan view with its handlers, the
// position of a planned commit in "Next commit", the compose strip and error.

import { useRef, type ReactNode } from 'react';
import { AiConsent } from '../../kit/AiConsent';
import { ConfirmPopover } from '../../kit/ConfirmPopover';
import type { AiIdentity } from '../../model/ai/identity';
import type { RepoStatus } from '../../api/types';
import { useStore } from '../../lib/store';
import { ComposeButton, PlanView } from '../../compose/PlanView';
import { usePlan, wellPosition } from '../../model/compose/plan';
import { composeTexts } from '../../model/compose/texts';
import type { ComposeParts } from '../../repo/ChangesPanel';
import type { RepoSession } from '../../model/session/session';

export interface ComposeInputs {
  session: RepoSession;
  status: RepoStatus | null;
  /** The repository's AI. */
  identity: AiIdentity;
  /** The repository's display name, for the consent question. */
  repository: string;
  /** A write of the working tree runs. */
  writing: boolean;
  /** The AI job running in the tab, or null. */
  aiJob: string | null;
  /** Why no compose can start, or null. */
  composeReason: string | null;
  /** The strip with the busy indicator for the compose job and its Cancel. */
  busy: (text: string) => ReactNode;
  notes: ComposeParts['notes'];
}

export function useCompose(c: ComposeInputs): ComposeParts {
  const { session, status } = c;
  const flow = session.compose;
  const view = useStore(flow);
  const entry = usePlan(session.plans, session.path);
  const drafts = useStore(session.drafts);
  const draft = drafts.get(session.path)?.draft ?? null;
  const t = composeTexts(c.identity.name);
  // The control that started the compose: the questions hang from it and hand the focus back to it.
  const opener = useRef<HTMLElement | null>(null);
  const start = (el: HTMLElement) => {
    opener.current = el;
    flow.onGroup();
  };
  const anchor = () => {
    const r = opener.current?.getBoundingClientRect();
    return r ? { x: r.left, y: r.bottom + 4 } : { x: 24, y: 96 };
  };
  const questions = (
    <>
      {view.takingOver && (
        <ConfirmPopover
          text={t.takeover(view.takingOver.staged, view.takingOver.message)}
          confirmLabel={t.compose}
          at={anchor()}
          onConfirm={flow.onTakeOver}
          onCancel={() => {
            flow.onCancelTakeOver();
            opener.current?.focus();
          }}
          onDismiss={flow.onCancelTakeOver}
        />
      )}
      {view.asking && (
        <AiConsent
          repository={c.repository}
          provider={c.identity.provider}
          login={c.identity.login}
          opener={opener.current}
          onAllow={() => void flow.onAllow()}
          onCancel={() => {
            flow.onCancelAsk();
            opener.current?.focus();
          }}
          onDismiss={flow.onCancelAsk}
        />
      )}
    </>
  );

  const paths = entry ? new Set(entry.plan.units.map((u) => u.path)).size : new Set([...(status?.unstaged ?? []), ...(status?.staged ?? [])].map((f) => f.path)).size;
  const strip = view.composing ? c.busy(t.sorting(paths)) : null;
  const shown = entry ?? view.leaving?.entry ?? null;
  const plan =
    shown === null ? null : (
      <PlanView
        t={t}
        entry={shown}
        view={view}
        status={status}
        draftSummary={draft?.summary ?? ''}
        writing={c.writing}
        aiBusy={c.aiJob !== null}
        composeReason={c.composeReason}
        fresh={session.plans.isFresh(session.path)}
        onShown={() => session.plans.shown(session.path)}
        composing={strip}
        onChange={flow.onChange}
        onStage={(i) => void flow.onStage(i)}
        onDrop={flow.onDrop}
        onCommit={() => void flow.onCommit()}
        onDiscard={flow.onDiscard}
        onRecompose={start}
      />
    );
  return {
    plan,
    position: wellPosition(entry),
    button: <ComposeButton t={t} reason={c.composeReason} files={paths} onPress={start} />,
    overlay: questions,
    status: plan === null ? strip : null,
    error: plan === null ? view.composeError : null,
    scanning: view.composing,
    notes: c.notes,
    texts: t,
  };
}
