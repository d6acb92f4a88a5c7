// The commit form under the staged list: summary with its counter, description, branch
// chip, amend switch, the hooks section, the error with a hook's output, and the buttons.

import { useEffect, useId, useRef, useState, useSyncExternalStore, type RefObject } from 'react';
import type { HookList, RepoStatus } from '../api/types';
import { REASONS, type ScopedSource } from '../model/app/dispatcher';
import { useCommands } from '../kit/commands';
import { HookOutput } from '../kit/SmallViews';
import { Icon } from '../kit/Icon';
import { commitReason, pushReason, type AiTrace, type CommitDraftStore, type CommitFlow, type Draft } from '../model/repo/commitFlow';
import { HOOKS_VISIBLE_AFTER_MS, formError, hookSection, pushTargets, type HookSection } from '../model/repo/commitForm';
import type { RefList } from '../api/types';
import { ContextMenu } from '../kit/ContextMenu';
import { useScope } from '../model/repo/useScope';
import { canExpand, installedCommitHooks, sectionRows, sectionSummary, stepNote, type HookRunStore } from '../model/repo/hookRuns';
import { FORM_TEXTS, HOOK_TEXTS } from '../model/repo/texts';
import type { IdentityStore } from '../model/repo/identity';
import { Store, useStore } from '../lib/store';
import type { GraphAvatars } from '../model/graph/graphStore';
import { IdentityChip, IdentityWarnings } from './IdentityChip';
import { AiConsent } from '../kit/AiConsent';
import { AiBusy, WordReveal } from '../kit/AiBusy';
import { draftHasText, messageButton, refineReason, type MessageWriter, type Refinement } from '../model/repo/aiMessage';
import type { AiIdentity } from '../model/ai/identity';
import type { AiRunnerState } from '../model/ai/runner';

const NO_WRITER = new Store({ asking: null, error: null, startedAt: null, landed: 0 } as ReturnType<MessageWriter['get']>);

export interface CommitFormProps {
  path: string;
  status: RepoStatus;
  drafts: CommitDraftStore;
  flow: CommitFlow;
  hooks: HookRunStore;
  hookList: HookList | null;
  busy: boolean;
  focusSummary: number;
  /** Only the shown tab's form takes the commit keys. */
  active: boolean;
  refs?: RefList | null;
  identity: IdentityStore;
  /** The tab's avatar store, for the identity chip's pictures. */
  avatars: GraphAvatars;
  /** The AI's hand in the form; none in views without it. */
  ai?: FormAi;
}

export interface FormAi {
  writer: MessageWriter;
  identity: AiIdentity;
  run: AiRunnerState;
  cancel: () => void;
  /** The repository's name, for the consent question. */
  repository: string;
  motion: boolean;
}

export function CommitForm(p: CommitFormProps) {
  const { dispatcher, hint, scoped } = useCommands();
  const formKey = scoped('commitForm');
  const entries = useSyncExternalStore(p.drafts.subscribe, p.drafts.get);
  const flow = useSyncExternalStore(p.flow.subscribe, p.flow.get);
  const runs = useSyncExternalStore(p.hooks.subscribe, p.hooks.get);
  const entry = entries.get(p.path) ?? p.drafts.entry(p.path);
  const { draft, amendInfo } = entry;
  const [expanded, setExpanded] = useState(false);
  const [hooksOpen, setHooksOpen] = useState(false);
  const [slow, setSlow] = useState(false);
  const form = useRef<HTMLFormElement>(null);
  const formId = useId();
  const summary = useRef<HTMLInputElement>(null);
  const body = useRef<HTMLTextAreaElement>(null);
  const pressed = useRef(false);
  useEffect(() => {
    const up = () => (pressed.current = false);
    document.addEventListener('pointerup', up, true);
    return () => document.removeEventListener('pointerup', up, true);
  }, []);
  const committing = flow.busy === 'commit';
  const installed = installedCommitHooks(p.hookList);
  const run = p.hooks.current('commit');
  void runs;

  const who = useStore(p.identity).identity;
  const reason = commitReason(p.status, draft, p.busy, who);
  const pushWhy = pushReason(p.status, draft, amendInfo, p.busy, who);
  const pushButton = useRef<HTMLButtonElement>(null);
  const [targets, setTargets] = useState<{ x: number; y: number } | null>(null);
  // Without an upstream the remote is picked first.
  const commitAndPush = () => {
    if (pushWhy !== null || flow.busy !== null) return;
    if (p.status.upstream !== null) return void p.flow.onCommit(true, null);
    const r = pushButton.current?.getBoundingClientRect();
    setTargets(r ? { x: r.left, y: r.bottom + 4 } : { x: 0, y: 0 });
  };
  const set = (change: Partial<Draft>) => {
    setReveal(null);
    p.flow.onDraft({ ...draft, ...change });
  };

  // ---- The AI's hand -------------------------------------------------------------------------
  const ai = p.ai ?? null;
  const writer = useStore(ai?.writer ?? NO_WRITER);
  const trace = entry.trace;
  const aiFacts = ai && { status: p.status, draft, ai: ai.identity, run: ai.run, writing: p.busy, written: trace?.written ?? null };
  const button = aiFacts && messageButton(aiFacts);
  const refineWhy = aiFacts && refineReason(aiFacts);
  const writing = ai?.run.running === 'message';
  const emptyWrite = writing && !draftHasText(draft);
  const { aiButton, aiCancel, reveal, setReveal, glowing, glowOnce } = useAiHand(ai, writer.landed, trace, writing, emptyWrite, summary);
  const press = (refine: Refinement | null) => {
    if (!ai || (refine === null ? button?.reason : refineWhy) != null) return;
    ai.writer.press(refine);
  };
  const busyStatus =
    writing && ai ? (
      <AiBusy
        phase="running"
        start={writer.startedAt}
        timer="late"
        text={p.status.staged.length === 0 ? ai.identity.text.readingLastCommit : ai.identity.text.readingStaged(p.status.staged.length)}
        onCancel={ai.cancel}
        cancelLabel={ai.identity.text.cancel}
        cancelRef={aiCancel}
      />
    ) : null;

  useEffect(() => {
    if (p.focusSummary > 0) summary.current?.focus();
  }, [p.focusSummary]);

  // A change of the repository can change who it commits as (its config, its branch). The
  // status and the tab the form opens with are no change: the chip's first read covers them.
  const identity = p.identity;
  const readWith = useRef({ status: p.status, active: p.active });
  useEffect(() => {
    if (readWith.current.status === p.status) return;
    readWith.current.status = p.status;
    void identity.refetch();
  }, [identity, p.status]);
  // Profiles and rules may have changed while another tab or the settings page showed.
  useEffect(() => {
    const was = readWith.current.active;
    readWith.current.active = p.active;
    if (p.active && !was) void identity.refetchAll();
  }, [identity, p.active]);

  useEffect(() => {
    if (flow.landed > 0) setExpanded(false);
  }, [flow.landed]);

  // The hooks become visible once a commit has been running for a moment.
  useEffect(() => {
    if (!committing) return setSlow(false);
    const t = setTimeout(() => setSlow(true), HOOKS_VISIBLE_AFTER_MS);
    return () => clearTimeout(t);
  }, [committing]);

  const scope: ScopedSource = {
    contains: (el) => el !== null && form.current !== null && form.current.contains(el),
    enabled: (id) => {
      if (id !== 'commit.commit' && id !== 'commit.commitPush') return REASONS.commitForm;
      if (flow.busy !== null) return REASONS.committing;
      if (id === 'commit.commitPush') return pushWhy ?? true;
      return reason ?? true;
    },
    run: (id) => {
      if (id === 'commit.commit') void p.flow.onCommit();
      else if (id === 'commit.commitPush') commitAndPush();
    },
  };
  useScope(dispatcher, 'commitForm', scope, p.active);
  useEffect(() => dispatcher.changed(), [dispatcher, flow.busy, reason, pushWhy]);

  const showBody = expanded || draft.body !== '';
  const over = 72 - draft.summary.length;
  const hooksVisible = installed.length > 0 || slow;
  const section = hookSection(run, draft.skipHooks, hooksOpen);
  const error = formError({ flow, refs: p.refs ?? null, writer: writer.error, failedStepShown: section.failedStepShown });
  const commitLabel = committing ? FORM_TEXTS.committing : draft.amend ? FORM_TEXTS.amendCommit : FORM_TEXTS.commit(p.status.staged.length);

  return (
    <form
      ref={form}
      className="vorn-commit-form"
      aria-label={FORM_TEXTS.label}
      onPointerDown={() => (pressed.current = true)}
      onKeyDown={(e) => {
        const id = formKey(e.nativeEvent);
        if (id === null) return;
        e.preventDefault();
        if (!e.repeat) dispatcher.run(id, e.target as Element);
      }}
      onSubmit={(e) => {
        e.preventDefault();
        if (reason === null && flow.busy === null) void p.flow.onCommit();
      }}
    >
      <div className="vorn-summary-field" data-ai={ai ? '' : undefined}>
        <input
          ref={summary}
          className={`vorn-input${glowing ? ' vorn-ai-glow' : ''}`}
          data-revealing={reveal && reveal.summary !== '' ? '' : undefined}
          aria-label={FORM_TEXTS.summary}
          aria-describedby={button?.filled ? `${formId}-written` : undefined}
          placeholder={emptyWrite ? '' : FORM_TEXTS.summary}
          value={draft.summary}
          readOnly={committing}
          onChange={(e) => set({ summary: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) {
              e.preventDefault();
              setExpanded(true);
              requestAnimationFrame(() => body.current?.focus());
            }
          }}
        />
        {reveal && reveal.summary !== '' && (
          <span className="vorn-ai-over vorn-ai-over-summary">
            <WordReveal text={reveal.summary} onDone={() => (setReveal(null), glowOnce())} />
          </span>
        )}
        {emptyWrite ? <span className="vorn-summary-busy">{busyStatus}</span> : (
          <span className="vorn-summary-count" data-over={over < 0 || undefined}>
            {over}
          </span>
        )}
        {ai && button && (
          <button
            ref={aiButton}
            type="button"
            className={`vorn-ai-button${glowing ? ' vorn-ai-glow' : ''}`}
            data-filled={button.filled || undefined}
            aria-label={button.label}
            title={button.title}
            disabled={button.reason !== null}
            onClick={() => press(null)}
          >
            <Icon name="sparkle" size={12} />
          </button>
        )}
        {button?.filled && ai && (
          <span id={`${formId}-written`} hidden>
            {ai.identity.text.writtenBy}
          </span>
        )}
      </div>
      {writing && !emptyWrite && busyStatus}
      {ai && trace && !writing && (
        <AiRefine
          texts={ai.identity.text}
          reason={refineWhy ?? null}
          canBringBack={trace.previous !== null}
          onRefine={press}
          onBringBack={() => {
            setReveal(null);
            ai.writer.bringBack();
          }}
        />
      )}
      {ai && writer.asking && (
        <AiConsent
          repository={ai.repository}
          provider={ai.identity.provider}
          login={ai.identity.login}
          opener={aiButton.current}
          onAllow={() =>
            void ai.writer.allow().then((ok) => {
              if (!ok) aiButton.current?.focus();
            })
          }
          onCancel={ai.writer.dismissAsk}
          onDismiss={ai.writer.dismissAsk}
        />
      )}
      {showBody ? (
        <div className="vorn-body-field">
        {ai && trace && trace.written.body !== '' && draft.body === trace.written.body && (
          <span className="vorn-ai-mark" title={ai.identity.text.writtenBy} aria-hidden="true">
            <Icon name="sparkle" size={10} />
          </span>
        )}
        {reveal && reveal.body !== '' && (
          <span className="vorn-ai-over vorn-ai-over-body">
            <WordReveal text={reveal.body} />
          </span>
        )}
        <textarea
          ref={body}
          className={`vorn-textarea${glowing ? ' vorn-ai-glow' : ''}`}
          data-revealing={reveal && reveal.body !== '' ? '' : undefined}
          rows={3}
          aria-label={FORM_TEXTS.description}
          placeholder={FORM_TEXTS.description}
          value={draft.body}
          readOnly={committing}
          onChange={(e) => set({ body: e.target.value })}
          onBlur={(e) => {
            if (e.target.value !== '') return;
            // A press inside the form (on the expand button, say) decides once it is released.
            if (!pressed.current) return setExpanded(false);
            const area = e.target;
            document.addEventListener(
              'pointerup',
              () => {
                if (area.value === '' && document.activeElement !== area) setExpanded(false);
              },
              { once: true },
            );
          }}
        />
        </div>
      ) : (
        <button
          type="button"
          className="vorn-button vorn-button-small vorn-button-quiet"
          title={FORM_TEXTS.addDescription}
          onClick={() => {
            setExpanded(true);
            requestAnimationFrame(() => body.current?.focus());
          }}
        >
          <Icon name="plus" size={10} />
          {FORM_TEXTS.description}
        </button>
      )}
      <div className="vorn-chips">
        <span className="vorn-chip">{p.status.branch ?? FORM_TEXTS.detached}</span>
        <IdentityChip identity={p.identity} draft={draft} branch={p.status.branch} onDraft={p.flow.onDraft} avatars={p.avatars} path={p.path} />
        <label className="vorn-switch" title={p.status.unborn ? FORM_TEXTS.nothingToAmend : FORM_TEXTS.amendLabel}>
          <input
            type="checkbox"
            aria-label={FORM_TEXTS.amendLabel}
            checked={draft.amend}
            disabled={p.status.unborn || committing}
            onChange={(e) => set({ amend: e.target.checked })}
          />
          {FORM_TEXTS.amend}
        </label>
      </div>
      <IdentityWarnings identity={p.identity} />
      {draft.amend && amendInfo?.pushed && p.status.upstream && <div className="vorn-diff-note">{FORM_TEXTS.pushedWarning(p.status.upstream)}</div>}
      {error && (
        <div className="vorn-form-error" role="alert">
          {error.text}
          {error.kind === 'hookFailed' && error.detail && <HookOutput text={error.detail} />}
        </div>
      )}
      {(installed.length > 0 || (run?.steps.length ?? 0) > 0) && (
        <CommitHooks
          hookList={p.hookList}
          installed={installed}
          section={section}
          skipHooks={draft.skipHooks}
          hooks={p.hooks}
          onToggle={() => setHooksOpen(!hooksOpen)}
          onSkip={(skipHooks) => set({ skipHooks })}
        />
      )}
      <div className="vorn-commit-buttons">
        <button type="submit" className="vorn-button vorn-button-primary" aria-disabled={reason !== null || flow.busy !== null || undefined} title={reason ?? `${commitLabel} (${hint('commit.commit')})`}>
          {commitLabel}
        </button>
        {committing && hooksVisible ? (
          <button type="button" className="vorn-button" onClick={p.flow.onCancel}>
            {FORM_TEXTS.cancel}
          </button>
        ) : (
          <button
            ref={pushButton}
            type="button"
            className="vorn-button"
            data-commit-push=""
            aria-disabled={pushWhy !== null || flow.busy !== null || undefined}
            aria-haspopup={p.status.upstream === null ? 'menu' : undefined}
            title={pushWhy ?? `${FORM_TEXTS.commitPush} (${hint('commit.commitPush')})`}
            onClick={commitAndPush}
          >
            {flow.busy === 'push' ? FORM_TEXTS.pushing : FORM_TEXTS.commitPush}
          </button>
        )}
      </div>
      {targets && (
        <ContextMenu
          entries={pushTargets(p.status.remotes).map((r) => ({ kind: 'item' as const, key: r, label: r, action: r }))}
          at={targets}
          label={FORM_TEXTS.pushTo}
          opener={pushButton.current}
          onChoose={(remote) => {
            setTargets(null);
            void p.flow.onCommit(true, remote);
          }}
          onClose={(how) => {
            setTargets(null);
            if (how === 'key') pushButton.current?.focus();
          }}
        />
      )}
    </form>
  );
}

/**
 * The AI's hand in the fields: a new text fades in word by word over them (or, without
 * motion, they glow once), and while the message is written the focus goes to the field or
 * the cancel, and afterwards back to the button.
 */
function useAiHand(ai: FormAi | null, landed: number, trace: AiTrace | null, writing: boolean, emptyWrite: boolean, summary: RefObject<HTMLInputElement | null>) {
  const aiButton = useRef<HTMLButtonElement>(null);
  const aiCancel = useRef<HTMLButtonElement>(null);
  const [reveal, setReveal] = useState<{ summary: string; body: string } | null>(null);
  const [glow, setGlow] = useState(0);
  const [glowing, setGlowing] = useState(false);
  // After the reveal, both fields and the button glow once.
  useEffect(() => {
    if (glow === 0 || !ai?.motion) return;
    setGlowing(true);
    const t = setTimeout(() => setGlowing(false), 700);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one glow per reveal, with the motion setting as it stands then
  }, [glow]);
  useEffect(() => {
    if (landed === 0 || !ai || !trace) return;
    if (ai.motion) setReveal({ ...trace.written });
    else setGlow((g) => g + 1);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- answers each landing of the AI's text once
  }, [landed]);
  const focusWasFree = useRef(false);
  useEffect(() => {
    if (!ai) return;
    if (writing) {
      const at = document.activeElement;
      focusWasFree.current = at === null || at === document.body || at === aiButton.current;
      if (!focusWasFree.current) return;
      requestAnimationFrame(() => (emptyWrite ? summary.current : aiCancel.current)?.focus());
    } else if (focusWasFree.current) {
      focusWasFree.current = false;
      const back = aiButton.current && !aiButton.current.disabled ? aiButton.current : summary.current;
      back?.focus();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- moves the focus when the AI starts or stops writing, and at no other time
  }, [writing]);
  return { aiButton, aiCancel, reveal, setReveal, glowing, glowOnce: () => setGlow((g) => g + 1) };
}

/** The commit hooks: what is installed, the steps of the run the form follows, and skipping them. */
function CommitHooks(p: {
  hookList: HookList | null;
  installed: readonly { name: string; command: string | null }[];
  section: HookSection;
  skipHooks: boolean;
  hooks: HookRunStore;
  onToggle: () => void;
  onSkip: (skip: boolean) => void;
}) {
  const { run, forced, listOpen } = p.section;
  return (
    <section className="vorn-hooks" aria-label={HOOK_TEXTS.sectionLabel(p.hookList?.dir ?? '')}>
      <div className="vorn-hooks-head">
        <Icon name="hook" size={12} />
        <strong>{HOOK_TEXTS.title}</strong>
        <span data-failed={run?.outcome === 'failed' || undefined}>{p.skipHooks ? FORM_TEXTS.hooksSkipped : sectionSummary(run, p.installed.length)}</span>
        <button
          type="button"
          className="vorn-link"
          disabled={forced}
          title={forced ? (run!.outcome === 'running' ? HOOK_TEXTS.running : HOOK_TEXTS.stopped) : undefined}
          onClick={p.onToggle}
        >
          {listOpen ? HOOK_TEXTS.hide : HOOK_TEXTS.show}
        </button>
        <label className="vorn-switch">
          <input type="checkbox" checked={p.skipHooks} disabled={run?.outcome === 'running'} onChange={(e) => p.onSkip(e.target.checked)} />
          {HOOK_TEXTS.skip}
        </label>
      </div>
      {listOpen && (
        <div>
          <div className="vorn-hook-row vorn-changes-count">{p.hookList?.dir}</div>
          {sectionRows(p.installed, run).map((r) => {
            const note = r.step ? stepNote(r.step, run, p.skipHooks) : (r.command ?? '');
            const open = r.step !== null && canExpand(r.step) && p.hooks.isOpen('commit', r.name);
            return (
              <div key={r.name}>
                <div className="vorn-hook-row" data-dim={p.skipHooks || undefined} data-hook={r.name}>
                  <span>{r.name}</span>
                  <span className="vorn-hook-note" data-failed={r.step?.state === 'failed' || undefined}>
                    {note}
                  </span>
                  {r.step && canExpand(r.step) && (
                    <button type="button" className="vorn-link" onClick={() => p.hooks.setOpen('commit', r.name, !open)}>
                      <Icon name={open ? 'chevronDown' : 'chevronRight'} size={10} />
                    </button>
                  )}
                </div>
                {open && r.step && (r.step.output === '' ? <div className="vorn-hook-row">{HOOK_TEXTS.noOutput}</div> : <HookOutput text={r.step.output} />)}
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}

/** Writing the AI's message again another way, or bringing back the one before. */
function AiRefine(p: { texts: AiIdentity['text']; reason: string | null; canBringBack: boolean; onRefine: (r: Refinement) => void; onBringBack: () => void }) {
  return (
    <div className="vorn-ai-refine" role="group" aria-label={p.texts.regenerate}>
      {(['shorter', 'addWhy', 'conventional'] as const).map((r) => (
        <button key={r} type="button" className="vorn-button vorn-button-small vorn-button-quiet" disabled={p.reason !== null} title={p.reason ?? undefined} onClick={() => p.onRefine(r)}>
          {p.texts[r]}
        </button>
      ))}
      {p.canBringBack && (
        <button type="button" className="vorn-button vorn-button-small vorn-button-quiet" onClick={p.onBringBack}>
          <Icon name="undo" size={10} />
          {p.texts.bringBack}
        </button>
      )}
    </div>
  );
}
