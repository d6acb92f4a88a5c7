// The details column while commits are picked: where they would land, the picks, the
// squash button with its reason, the notes, the combined files, and the squash editor once
// a preview is ready.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { FileChange } from '../api/types';
import { errorSentence } from '../lib/error';
import { ConfirmPopover } from '../kit/ConfirmPopover';
import { Spinner } from '../kit/Spinner';
import { GLYPHS } from '../model/repo/lists';
import type { CheckResult, RangeFile } from '../model/squash/check';
import type { SquashView } from '../model/squash/controller';
import { MAX_PICKED } from '../model/picks/picks';
import { SQUASH_TEXTS as T, aiRunLine, aiSteps } from '../model/squash/texts';
import { AiConsent } from '../kit/AiConsent';
import { AiBusy, WordReveal } from '../kit/AiBusy';
import type { AiIdentity } from '../model/ai/identity';
import { AI_BUSY } from '../model/squash/controller';
import type { AiTexts } from '../model/ai/texts';

/** The tab's AI as the squash panel offers it. */
export interface SquashAiProps {
  texts: AiTexts;
  /** Why "Squash with {AI}" cannot start now, or null. */
  reason: string | null;
  onSquash(): void;
}
import './picks.css';

export interface SquashPanelProps {
  shas: readonly string[];
  result: CheckResult;
  view: SquashView;
  target: string | null;
  squashReason: string | null;
  applyReason: string | null;
  summary(sha: string): string;
  /** The lane colour of the commit's graph row, or null when its row is not known. */
  lane?(sha: string): number | null;
  others: readonly string[];
  files: readonly RangeFile[];
  openPath: string | null;
  onOpenFile(file: FileChange, opener: HTMLElement): void;
  onClear(): void;
  onRemove(sha: string): void;
  onTarget(branch: string): void;
  onSquash(): void;
  onMessage(summary: string, body: string): void;
  onApply(allowPushed: boolean): void;
  onCancel(): void;
  onDiscard(): void;
  onDismissPushed(): void;
  /** The AI's hand in the editor; none where AI has no part. */
  ai?: SquashEditorAi;
  /** The squash with the AI tool; none where AI has no part. */
  aiSquash?: SquashAiProps | null;
  /** "Change with {AI}…": opens the change prompt for the picks; none where AI has no part. */
  aiChange?: { label: string; reason: string | null; onOpen(opener: HTMLElement): void } | null;
}

export interface SquashEditorAi {
  identity: AiIdentity;
  /** Why the AI cannot write now, or null. */
  reason: string | null;
  repository: string;
  onWrite(): void;
  onRestore(): void;
  onAllow(): void;
  onDismissAsk(): void;
  motion: boolean;
}

const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);

function WhereLine(p: SquashPanelProps) {
  const c = p.result.check;
  const [menu, setMenu] = useState(false);
  if (c === null) return null;
  const running = p.view.state.kind !== 'idle' && p.view.state.kind !== 'failed' && p.view.state.kind !== 'refused' && p.view.state.kind !== 'conflict';
  const branch =
    c.candidates.length > 1 ? (
      <span className="vorn-squash-target">
        <button type="button" className="vorn-link-button" aria-haspopup="menu" aria-expanded={menu} title={T.targetPicker} disabled={running} onClick={() => setMenu((m) => !m)}>
          {c.branch}
        </button>
        {menu && (
          <span
            role="menu"
            aria-label={T.targetPicker}
            className="vorn-squash-target-menu"
            onKeyDown={(e) => {
              if (e.key !== 'Escape') return;
              e.preventDefault();
              setMenu(false);
            }}
          >
            {c.candidates.map((b) => (
              <button
                key={b}
                type="button"
                role="menuitemradio"
                aria-checked={b === c.branch}
                onClick={() => {
                  setMenu(false);
                  p.onTarget(b);
                }}
              >
                {b}
              </button>
            ))}
          </span>
        )}
      </span>
    ) : (
      <strong>{c.branch}</strong>
    );
  let lead: string;
  let tail = '';
  if (c.copies.length > 0) {
    lead = T.whereOn;
    tail = T.andOthers(p.others);
  } else if (c.shape.kind === 'inARow') lead = T.whereInARow;
  else if (c.shape.kind === 'apart') {
    lead = T.whereApart;
    tail = T.between(c.shape.between);
  } else lead = T.whereOn;
  return (
    <p className="vorn-squash-where" data-squash-where="">
      {lead}
      {branch}
      {tail}
      {!c.checkedOut && ` ${T.notCheckedOut}`}
    </p>
  );
}

function Notes(p: SquashPanelProps) {
  const c = p.result.check;
  const s = p.view.state;
  const notes: { text: string; tone?: string }[] = [];
  const conflictFile = s.kind === 'conflict' ? s.file : p.result.files?.conflict ? lastSegment(p.result.files.conflict) : null;
  if (conflictFile !== null) notes.push({ text: T.conflictIn(conflictFile), tone: 'caution' });
  if (c?.shape.kind === 'blocked') notes.push({ text: T.block(c.shape.reason) });
  else if (c && c.copies.length > 0) notes.push({ text: T.copiesReason(c.branch, p.others) });
  else if (c?.shape.kind === 'apart' && conflictFile === null) notes.push({ text: T.apartNote });
  // The editor says it beside Apply, where the force push is decided.
  const editing = s.kind === 'preview' || s.kind === 'applying';
  if (c?.upstream && !editing) notes.push({ text: T.pushed(c.upstream), tone: 'caution' });
  if (s.kind === 'failed') notes.push({ text: s.error === 'aiBusy' && p.aiSquash ? p.aiSquash.texts.squashBusy : errorSentence(s.error), tone: 'negative' });
  if (conflictFile !== null && p.aiSquash) notes.push({ text: p.aiSquash.texts.squashConflictNote });
  if (s.kind === 'refused') notes.push({ text: s.reason === 'oldGit' ? T.oldGit : T.mergeInTheWay, tone: 'negative' });
  if (p.result.error !== null) notes.push({ text: errorSentence(p.result.error), tone: 'negative' });
  if (p.result.partial) notes.push({ text: T.partial, tone: 'caution' });
  if (p.shas.length >= MAX_PICKED) notes.push({ text: T.full(MAX_PICKED) });
  return (
    <>
      {notes.map((n) => (
        <p key={n.text} className="vorn-squash-note" data-tone={n.tone} role={n.tone === 'negative' ? 'alert' : undefined}>
          {n.text}
        </p>
      ))}
    </>
  );
}

function Files(p: SquashPanelProps) {
  const f = p.result.files;
  if (f === null) return null;
  const cut = f.filesTruncated || p.result.partial;
  const count = f.tree === null ? p.files.length : f.files.length;
  return (
    <section className="vorn-squash-files" aria-label={T.filesList}>
      <div className="vorn-files-bar">
        <strong>{T.filesTitle}</strong>
        <span>{T.fileCount(count, cut)}</span>
        <span className="vorn-muted">{T.clickAFile}</span>
      </div>
      {f.tree === null && <p className="vorn-squash-note">{T.filesUnknown}</p>}
      {p.files.length === 0 ? (
        <p className="vorn-muted">{T.noFiles}</p>
      ) : (
        <ul className="vorn-squash-file-list" aria-label={T.filesList}>
          {p.files.map(({ file, numbers }) => (
            <li key={file.path}>
              <button
                type="button"
                className="vorn-squash-file"
                data-path={file.path}
                data-open-file={p.openPath === file.path ? '' : undefined}
                onClick={(e) => p.onOpenFile(file, e.currentTarget)}
              >
                <span className={`vorn-tone-${GLYPHS[file.status].tone}`}>{GLYPHS[file.status].glyph}</span>
                <span className="vorn-squash-file-path">{file.path}</span>
                {numbers.length > 0 && (
                  <span className="vorn-muted" title={T.touchedBy(numbers)}>
                    {numbers.join(' ')}
                  </span>
                )}
              </button>
            </li>
          ))}
        </ul>
      )}
      {f.filesTruncated && <p className="vorn-muted">{T.moreFiles}</p>}
    </section>
  );
}

function Editor(p: SquashPanelProps & { takeFocus: boolean }) {
  const s = p.view.state;
  const preview = s.kind === 'preview' ? s : s.kind === 'applying' ? s.preview : null;
  const c = p.result.check;
  const applyButton = useRef<HTMLButtonElement>(null);
  const summaryField = useRef<HTMLInputElement>(null);
  const writeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (p.takeFocus) summaryField.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- on mount only: the panel takes the focus when it opens
  }, []);
  const revealCount = s.kind === 'preview' ? (s.reveal ?? 0) : 0;
  const [reveal, setReveal] = useState<string | null>(null);
  // A new AI message is typed out over the summary.
  useEffect(() => {
    if (revealCount > 0 && s.kind === 'preview' && p.ai?.motion) setReveal(s.summary);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- types out each new AI message once, as it stands then
  }, [revealCount]);
  if (preview === null || c === null) return null;
  const applying = s.kind === 'applying';
  const { outcome } = preview;
  const aiMade = preview.ai === true && !!p.aiSquash;
  const landingSummary = p.summary(outcome.landing);
  const moved = c.members.length - 1;
  const where = T.where(c.branch, landingSummary) + (moved > 0 ? T.whereMoves(moved) : '') + (c.copies.length > 0 ? T.whereCopies(c.copies.length, p.others) : '');
  const rect = applyButton.current?.getBoundingClientRect();
  const ai = p.ai ?? null;
  const writing = preview.writing === true;
  return (
    <section className="vorn-squash-editor" aria-label={aiMade ? p.aiSquash!.texts.squashEditorTitle : T.editorTitle(p.shas.length)}>
      <h3>{aiMade ? p.aiSquash!.texts.squashEditorTitle : T.editorTitle(p.shas.length)}</h3>
      <p>{aiMade ? T.where(c.branch, landingSummary) : where}</p>
      {aiMade ? (
        <ul className="vorn-squash-steps" aria-label={T.stepsList}>
          {aiSteps({ copies: c.copies, merged: outcome.aiMerged.map((m) => m.file), rewritten: outcome.rewritten.length, dropped: outcome.dropped.length }, p.summary, p.others).map((step, i) => (
            // Two merges in one file read the same: the list is keyed by place, as it never reorders.
            <li key={i}>{step}</li>
          ))}
        </ul>
      ) : (
        <ol className="vorn-squash-steps">
          {p.shas.map((sha) => (
            <li key={sha}>
              <code>{sha.slice(0, 7)}</code> {p.summary(sha)}
            </li>
          ))}
        </ol>
      )}
      {!aiMade && outcome.dropped.length > 0 && <p className="vorn-squash-note" data-tone="caution">{T.stepDropped(outcome.dropped.length)}</p>}
      <div className="vorn-squash-message-head">
        <span>{T.message}</span>
        {ai && preview.aiText && <span className="vorn-squash-by-ai">{ai.identity.text.squashByAi}</span>}
        {ai && preview.aiText && !writing && (
          <button type="button" className="vorn-link-button" title={T.restoreTitle} disabled={applying} onClick={ai.onRestore}>
            {T.restore}
          </button>
        )}
        {ai && (
          <button
            ref={writeButton}
            type="button"
            className="vorn-button vorn-button-small vorn-button-quiet vorn-squash-write"
            disabled={applying || writing || ai.reason !== null}
            title={ai.reason ?? undefined}
            onClick={ai.onWrite}
          >
            {ai.identity.text.squashWriteMessage}
          </button>
        )}
      </div>
      {ai && writing && <AiBusy phase="running" text={ai.identity.text.squashWriting} timer="late" onCancel={p.onCancel} cancelLabel={ai.identity.text.cancel} />}
      <label className="vorn-squash-label">
        <span className="sr-only">{T.message}</span>
        <input
          ref={summaryField}
          className="vorn-input"
          aria-label={T.summaryLabel}
          placeholder={T.summaryLabel}
          value={preview.summary}
          disabled={applying}
          readOnly={writing}
          data-revealing={reveal !== null ? '' : undefined}
          onChange={(e) => {
            setReveal(null);
            p.onMessage(e.target.value, preview.body);
          }}
        />
        {reveal !== null && (
          <span className="vorn-ai-over vorn-squash-reveal">
            <WordReveal text={reveal} onDone={() => setReveal(null)} />
          </span>
        )}
      </label>
      <textarea className="vorn-input" aria-label={T.descriptionLabel} placeholder={T.descriptionPlaceholder} rows={5} value={preview.body} disabled={applying} onChange={(e) => p.onMessage(preview.summary, e.target.value)} />
      <p className="vorn-muted vorn-squash-hint">
        {!aiMade && T.ownMessages}
        <span data-tone={72 - preview.summary.length < 0 ? 'caution' : undefined}>{72 - preview.summary.length}</span>
      </p>
      {c.upstream && <p className="vorn-squash-note" data-tone="caution">{T.pushed(c.upstream)}</p>}
      {preview.error !== null && (
        <p className="vorn-squash-note" data-tone="negative" role="alert">
          {preview.error === AI_BUSY && ai ? ai.identity.text.squashBusy : errorSentence(preview.error, { provider: ai?.identity.provider })}
        </p>
      )}
      {ai && p.view.asking === 'write' && (
        <AiConsent
          repository={ai.repository}
          provider={ai.identity.provider}
          login={ai.identity.login}
          opener={writeButton.current}
          onAllow={ai.onAllow}
          onCancel={ai.onDismissAsk}
          onDismiss={ai.onDismissAsk}
        />
      )}
      <div className="vorn-squash-buttons">
        <button type="button" className="vorn-button" disabled={applying} onClick={p.onDiscard}>
          {T.discard}
        </button>
        <button ref={applyButton} type="button" className="vorn-button vorn-button-primary" disabled={applying || writing || p.applyReason !== null} title={p.applyReason ?? undefined} onClick={() => p.onApply(false)}>
          {applying ? T.applying : aiMade ? T.apply : T.squashButton}
        </button>
      </div>
      {p.view.confirmPushed !== null && (
        <ConfirmPopover
          text={T.rewriteConfirm(c.branch, p.view.confirmPushed)}
          confirmLabel={T.rewrite}
          at={{ x: rect?.left ?? 16, y: (rect?.bottom ?? 96) + 4 }}
          onConfirm={() => p.onApply(true)}
          onCancel={p.onDismissPushed}
          onDismiss={p.onDismissPushed}
        />
      )}
    </section>
  );
}

/** While the AI squash runs: its title, what it does now with Cancel, and that nothing changes yet; Escape cancels. */
function AiRunning(p: SquashPanelProps) {
  const s = p.view.state;
  const c = p.result.check;
  const ref = useRef<HTMLElement>(null);
  useEffect(() => ref.current?.focus(), []);
  if (s.kind !== 'aiRunning' || c === null || !p.aiSquash) return null;
  const line = aiRunLine(s.phase, c.members.length - 1, c.copies.length, p.summary(c.landing ?? c.members[0] ?? ''), p.others, p.shas.length);
  return (
    <section
      ref={ref}
      tabIndex={-1}
      className="vorn-squash-ai-run"
      aria-label={p.aiSquash.texts.squashRunTitle}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !e.nativeEvent.isComposing) {
          e.preventDefault();
          e.stopPropagation();
          p.onCancel();
        }
      }}
    >
      <h3>{p.aiSquash.texts.squashRunTitle}</h3>
      <p className="vorn-row-gap" role="status">
        <Spinner size={12} />
        <span>{line}</span>
        <button type="button" className="vorn-button vorn-button-small" onClick={p.onCancel}>
          {T.cancel}
        </button>
      </p>
      <p className="vorn-muted">{T.runNote(c.branch)}</p>
    </section>
  );
}

/** The branch a copied commit comes from, in the colour of its lane in the graph. */
function CopiedFrom(p: { lane: number | null; others: readonly string[] }) {
  const style = p.lane === null ? undefined : { color: `var(--lane-${p.lane})` };
  return (
    <span className={p.lane === null ? 'vorn-muted' : 'vorn-picked-source'} style={style} data-lane={p.lane ?? undefined}>
      {p.others.join(', ')}
    </span>
  );
}

export function SquashPanel(p: SquashPanelProps) {
  const c = p.result.check;
  const s = p.view.state;
  const checking = c === null || s.kind === 'checking';
  const editing = s.kind === 'preview' || s.kind === 'applying';
  const copied = new Set(c?.copies ?? []);
  // Whether the squash was started from the keyboard: its editor then takes the focus.
  const byKeyboard = useRef(false);
  const panel = useRef<HTMLElement>(null);
  // Escape stops the preview being computed, discards the one shown (not while it applies), else clears the picks as Clear's "Esc" says.
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || e.defaultPrevented || e.nativeEvent.isComposing || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    if (s.kind === 'checking') p.onCancel();
    // Escape stops the AI's write first; the preview stays.
    else if (s.kind === 'preview') (s.writing === true ? p.onCancel : p.onDiscard)();
    else if (s.kind !== 'applying') p.onClear();
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  return (
    <aside ref={panel} className="vorn-picked-panel" aria-label={T.selection} tabIndex={-1} onKeyDown={onKey}>
      <div className="vorn-picked-head">
        <h2 className="vorn-picked-title">{T.title(p.shas.length)}</h2>
        <button type="button" className="vorn-picked-clear" title={T.clearTitle} onClick={p.onClear}>
          {T.clear}
        </button>
      </div>
      <WhereLine {...p} />
      <ol className="vorn-picked-list" aria-label={T.list}>
        {p.shas.map((sha, i) => (
          <li key={sha} className="vorn-picked-item">
            <span className="vorn-muted">{i + 1}</span>
            <code>{sha.slice(0, 7)}</code>
            <span className="vorn-picked-summary">{p.summary(sha)}</span>
            {copied.has(sha) && <CopiedFrom lane={p.lane?.(sha) ?? null} others={p.others} />}
            <button type="button" className="vorn-icon-button" aria-label={T.remove(p.summary(sha))} title={T.removeTitle} onClick={() => p.onRemove(sha)}>
              ×
            </button>
          </li>
        ))}
      </ol>
      {!editing && (
        <div className="vorn-squash-buttons">
          <button
            type="button"
            className="vorn-button vorn-button-primary"
            data-squash=""
            disabled={p.squashReason !== null}
            title={p.squashReason ?? undefined}
            onClick={(e) => {
              byKeyboard.current = e.detail === 0;
              // The button turns off while the preview is computed: the panel keeps the focus, so Escape reaches it.
              panel.current?.focus({ preventScroll: true });
              p.onSquash();
            }}
          >
            {checking && <Spinner size={12} />}
            {checking ? T.checkingButton : T.squash(p.shas.length)}
          </button>
          {p.aiSquash && s.kind !== 'aiRunning' && (
            <button type="button" className="vorn-button vorn-button-tonal" data-squash-ai="" aria-disabled={p.aiSquash.reason !== null || undefined} title={p.aiSquash.reason ?? undefined} onClick={() => p.aiSquash!.reason === null && p.aiSquash!.onSquash()}>
              {p.aiSquash.texts.squashWithAi}
            </button>
          )}
          {p.aiChange && (
            <button
              type="button"
              className="vorn-button vorn-button-quiet"
              data-change-ai=""
              disabled={p.aiChange.reason !== null}
              title={p.aiChange.reason ?? undefined}
              onClick={(e) => p.aiChange!.onOpen(e.currentTarget)}
            >
              {p.aiChange.label}
            </button>
          )}
          {/* A block's reason is already one of the notes below. */}
          {p.squashReason !== null && !checking && p.result.check?.shape.kind !== 'blocked' && <span className="vorn-squash-reason">{p.squashReason}</span>}
        </div>
      )}
      {s.kind === 'aiRunning' && p.aiSquash && <AiRunning {...p} />}
      <Notes {...p} />
      {editing && <Editor key={s.kind === 'preview' ? s.outcome.squashed : s.kind === 'applying' ? s.preview.outcome.squashed : ''} {...p} takeFocus={byKeyboard.current} />}
      <Files {...p} />
    </aside>
  );
}
