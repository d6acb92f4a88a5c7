// The conflicts view: it takes the place of the graph while a stop has conflicts, lists the
// conflicted files and shows the selected one as common text and numbered regions.

import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { ConflictFile, RegionChoice, RepoStatus } from '../api/types';
import { errorSentence } from '../lib/error';
import { ExitButtons, OperationTitle, type ExitProps } from '../repo/OperationBanner';
import { conflictLabel, resolvedText } from '../model/repo/operations';
import { ConfirmPopover } from '../kit/ConfirmPopover';
import { REGION_KINDS, choiceSummary, conflictOf, editorLabel, foldCommon, keepSide, leftText, progressCounts, progressText, regionsOf, segmentLineNumbers, sidesOf, textLines, unchangedLines, wholeChoices, type ConflictRegion, type Sides } from '../model/conflicts/model';
import type { ConflictState } from '../model/conflicts/state';
import { stripCounts, stripText } from '../model/conflicts/ai';
import { Spinner } from '../kit/Spinner';
import './conflicts.css';
import { CONFLICT_TEXTS, AI_CONFLICT_TEXTS as AI_T } from '../model/conflicts/texts';

/** The tab's AI as the conflicts view uses it. */
export interface ConflictsAi {
  name: string;
  /** Why the AI cannot be asked now, or null. */
  reason: string | null;
  onAcceptAll: () => void;
}

export interface ConflictsViewProps {
  state: ConflictState;
  status: RepoStatus;
  busy: boolean;
  exits: ExitProps;
  onOpenEditor: (file: string) => void;
  ai?: ConflictsAi | null;
}

const CHOICE_KEYS: Record<string, RegionChoice> = { '1': { kind: 'ours' }, '2': { kind: 'theirs' }, '3': { kind: 'both' } };

export function ConflictsView({ state, status, busy, exits, onOpenEditor, ai = null }: ConflictsViewProps) {
  const view = useSyncExternalStore(state.subscribe, state.get);
  const aiName = ai?.name ?? 'AI';
  const root = useRef<HTMLDivElement>(null);
  const sides = sidesOf(status);
  const file = state.file();
  const selected = view.selected;
  const entry = status.conflicted.find((c) => c.path === selected) ?? null;
  const regions = file ? regionsOf(file) : [];
  const draft = file ? state.draft(file.file) : null;
  const chosen = (i: number) => (draft !== null && draft.fingerprint === file?.fingerprint && draft.choices.has(i));
  const focused = selected ? state.focused(selected) : 0;

  // When the selected file changes, its focused region's first action takes the focus if the view had it.
  const hadFocus = useRef(false);
  useEffect(() => {
    if (!hadFocus.current || !selected) return;
    root.current?.querySelector<HTMLElement>('[data-first-action]')?.focus();
  }, [selected, file?.fingerprint]);

  const move = (direction: 1 | -1) => {
    if (!selected) return;
    const at = focused + direction;
    if (file && at >= 0 && at < regions.length) return state.setFocus(selected, at);
    const paths = status.conflicted.map((c) => c.path);
    const here = paths.indexOf(selected);
    const next = paths[here + direction];
    if (next !== undefined) state.select(next);
  };

  const onKey = (e: React.KeyboardEvent) => {
    if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return;
    const t = e.target as HTMLElement;
    if (t.closest('input, textarea, select, [role="dialog"], [role="alertdialog"]')) return;
    const key = e.key.toLowerCase();
    if (e.key === 'Escape') state.close();
    else if (key === 'j') move(1);
    else if (key === 'k') move(-1);
    else if (CHOICE_KEYS[e.key] && file && selected && regions[focused] && !chosen(focused)) void state.choose(selected, focused, CHOICE_KEYS[e.key]!);
    else if (e.key === 'Enter' && !t.closest('button, a') && file && selected && !chosen(focused) && state.suggestion(selected, focused)) void state.accept(selected, focused);
    else return;
    e.preventDefault();
  };

  const counts = progressCounts(view.startedWith, status);
  const asking = state.asking();
  const paths = status.conflicted.map((c) => c.path);
  const suggestionCount = paths.reduce((n, p) => n + (state.suggestions(p)?.byIndex.size ?? 0), 0);
  const openSuggestions = paths.reduce((n, p) => {
    const sug = state.suggestions(p);
    const d = state.draft(p);
    return n + (sug ? [...sug.byIndex.keys()].filter((i) => !(d && d.fingerprint === sug.fingerprint && d.choices.has(i))).length : 0);
  }, 0);
  const strip = asking !== null || suggestionCount > 0;
  const resolvedPaths = view.startedWith.filter((p) => !status.conflicted.some((c) => c.path === p));
  const commit = status.paused?.commit ?? null;

  return (
    <div
      ref={root}
      className="vorn-conflicts"
      role="region"
      aria-label={CONFLICT_TEXTS.rail}
      tabIndex={-1}
      onKeyDown={onKey}
      onFocus={() => (hadFocus.current = true)}
      onBlur={(e) => (hadFocus.current = root.current?.contains(e.relatedTarget as Node) ?? false)}
    >
      <header className="vorn-conflicts-header">
        <button type="button" className="vorn-button vorn-button-small" onClick={() => state.close()}>
          {CONFLICT_TEXTS.back} <span className="vorn-kbd">Esc</span>
        </button>
        <div className="vorn-conflicts-title">
          <OperationTitle status={status} />
          <div className="vorn-conflicts-subtitle">
            {commit && (
              <>
                <code>{commit.sha.slice(0, 7)}</code> {commit.summary}
                {' \u00b7 '}
              </>
            )}
            {progressText(counts.resolved, counts.total)}
          </div>
        </div>
        {ai !== null && !strip && !view.ran && view.askError === null && status.conflicted.length > 0 && (
          <button
            type="button"
            className="vorn-button vorn-button-small vorn-button-tonal"
            aria-disabled={ai.reason !== null || undefined}
            title={ai.reason ?? undefined}
            onClick={() => ai.reason === null && state.resolveAll()}
          >
            {AI_T.resolveWith(ai.name)}
          </button>
        )}
        <ExitButtons {...exits} />
      </header>
      {ai !== null && strip && (
        <div className="vorn-conflicts-aistrip" role="status" data-ai-strip="">
          <span>
            {stripText(
              ai.name,
              stripCounts(paths, (f) => state.suggestions(f), file ? { file: file.file, regions: regions.length } : null),
              asking?.file ?? null,
            )}
          </span>
          {openSuggestions > 0 && (
            <button type="button" className="vorn-button vorn-button-small vorn-button-primary" onClick={ai.onAcceptAll}>
              {AI_T.acceptAllN(openSuggestions)}
            </button>
          )}
          {asking !== null && (
            <button type="button" className="vorn-button vorn-button-small" onClick={() => state.stop()}>
              {AI_T.stopAsking}
            </button>
          )}
          {suggestionCount > 0 && (
            <button type="button" className="vorn-button vorn-button-small" onClick={() => state.clearSuggestions()}>
              {AI_T.clear}
            </button>
          )}
        </div>
      )}
      <div className="vorn-conflicts-body">
        <nav className="vorn-conflicts-rail" aria-label={CONFLICT_TEXTS.rail}>
          <div className="vorn-conflicts-group">
            {CONFLICT_TEXTS.toResolve} <span>{status.conflicted.length}</span>
          </div>
          <ul>
            {status.conflicted.map((c) => {
              const name = c.path.split('/').pop()!;
              const isLoaded = file?.file === c.path;
              const left = isLoaded ? regions.filter((r) => !chosen(r.index)).length : null;
              const sug = state.suggestions(c.path);
              const d = state.draft(c.path);
              const open = sug ? [...sug.byIndex.keys()].filter((i) => !(d && d.fingerprint === sug.fingerprint && d.choices.has(i))).length : 0;
              const rowState =
                asking?.file === c.path ? (
                  <>
                    <Spinner size={10} /> {AI_T.answering(aiName)}
                  </>
                ) : view.unsupported.has(c.path) ? (
                  AI_T.cantMerge(aiName)
                ) : open > 0 ? (
                  AI_T.rowSuggestions(open)
                ) : left !== null && REGION_KINDS.has(c.kind) ? (
                  leftText(left)
                ) : (
                  (conflictLabel(c.kind, status) ?? '')
                );
              return (
                <li key={c.path}>
                  <button
                    type="button"
                    className={`vorn-conflicts-file${c.path === selected ? ' vorn-selected' : ''}`}
                    aria-current={c.path === selected || undefined}
                    title={c.path}
                    data-path={c.path}
                    onClick={() => state.select(c.path)}
                  >
                    <span className="vorn-conflicts-name">{name}</span>
                    <span className="vorn-conflicts-dot" aria-hidden="true" />
                    <span className="vorn-conflicts-state">{rowState}</span>
                  </button>
                </li>
              );
            })}
          </ul>
          {resolvedPaths.length > 0 && (
            <>
              <div className="vorn-conflicts-group">{CONFLICT_TEXTS.resolved}</div>
              <ul>
                {resolvedPaths.map((p) => (
                  <li key={p} className="vorn-conflicts-resolved" title={p}>
                    <span>{p.split('/').pop()}</span> <span aria-hidden="true">✓</span>
                  </li>
                ))}
              </ul>
            </>
          )}
          <dl className="vorn-conflicts-legend">
            <dt>1</dt>
            <dd>{keepSide(sides.ours)}</dd>
            <dt>2</dt>
            <dd>{keepSide(sides.theirs)}</dd>
            <dt>3</dt>
            <dd>{CONFLICT_TEXTS.keepBoth}</dd>
            <dt>J</dt>
            <dd>{CONFLICT_TEXTS.nextConflict}</dd>
            <dt>K</dt>
            <dd>{CONFLICT_TEXTS.previousConflict}</dd>
          </dl>
        </nav>
        <section className="vorn-conflicts-pane">
          {entry === null ? (
            status.conflicted.length === 0 && <p className="vorn-conflicts-done">{resolvedText(status)}</p>
          ) : (
            <FilePane
              state={state}
              status={status}
              entry={entry}
              file={file}
              sides={sides}
              busy={busy}
              focused={focused}
              notice={view.notice}
              error={state.fileError()}
              onOpenEditor={onOpenEditor}
              ai={ai}
            />
          )}
        </section>
      </div>
    </div>
  );
}

interface FilePaneProps {
  state: ConflictState;
  status: RepoStatus;
  entry: RepoStatus['conflicted'][number];
  file: ConflictFile | null;
  sides: Sides;
  busy: boolean;
  focused: number;
  notice: 'fileChanged' | null;
  error: string | null;
  onOpenEditor: (file: string) => void;
  ai: ConflictsAi | null;
}

function FilePane({ state, status, entry, file, sides, busy, focused, notice, error, onOpenEditor, ai }: FilePaneProps) {
  const regionFile = REGION_KINDS.has(entry.kind) && error !== 'noConflictRegions';
  const regions = file ? regionsOf(file) : [];
  const deletedBoth = entry.kind === 'bothDeleted';
  return (
    <>
      <div className="vorn-conflicts-filehead">
        <span className="vorn-conflicts-path">{entry.path}</span>
        {regionFile && file && regions.length > 0 && <span>{conflictOf(Math.min(focused, regions.length - 1) + 1, regions.length)}</span>}
        <button
          type="button"
          className="vorn-button vorn-button-small"
          aria-disabled={deletedBoth || undefined}
          title={deletedBoth ? CONFLICT_TEXTS.deletedBoth : undefined}
          onClick={() => !deletedBoth && onOpenEditor(entry.path)}
        >
          {CONFLICT_TEXTS.openEditor}
        </button>
      </div>
      {notice === 'fileChanged' && (
        <p role="status" className="vorn-conflicts-notice">
          {CONFLICT_TEXTS.fileChanged}
        </p>
      )}
      {error !== null && error !== 'noConflictRegions' && (
        <p role="alert" className="vorn-conflicts-error">
          {errorSentence(error)}
        </p>
      )}
      {!regionFile ? (
        <WholeFile state={state} status={status} entry={entry} sides={sides} busy={busy} unsplittable={error === 'noConflictRegions'} />
      ) : file === null ? (
        error === null && <p className="vorn-conflicts-reading">{CONFLICT_TEXTS.reading}</p>
      ) : (
        <Segments state={state} file={file} sides={sides} focused={focused} ai={ai} />
      )}
    </>
  );
}

function WholeFile({ state, status, entry, sides, busy, unsplittable }: { state: ConflictState; status: RepoStatus; entry: RepoStatus['conflicted'][number]; sides: Sides; busy: boolean; unsplittable: boolean }) {
  const [asking, setAsking] = useState<{ index: number; at: { x: number; y: number } } | null>(null);
  const choices = wholeChoices(entry.kind, entry.path, sides);
  const wait = busy ? CONFLICT_TEXTS.waitWrite : undefined;
  return (
    <div className="vorn-conflicts-whole">
      <p>{unsplittable ? CONFLICT_TEXTS.unsplittable : conflictLabel(entry.kind, status)}</p>
      <div className="vorn-row-gap">
        {choices.map((c, i) => (
          <button
            key={c.side}
            type="button"
            className="vorn-button"
            data-first-action={i === 0 || undefined}
            aria-disabled={busy || undefined}
            title={wait}
            onClick={(e) => {
              if (busy) return;
              const r = e.currentTarget.getBoundingClientRect();
              setAsking({ index: i, at: { x: r.left, y: r.bottom + 4 } });
            }}
          >
            {c.label}
          </button>
        ))}
        {entry.kind === 'bothDeleted' && (
          <button type="button" className="vorn-button" data-first-action aria-disabled={busy || undefined} title={wait} onClick={() => !busy && void state.whole(entry.path, 'resolved')}>
            {CONFLICT_TEXTS.markResolved}
          </button>
        )}
      </div>
      {asking && (
        <ConfirmPopover
          text={choices[asking.index]!.question}
          confirmLabel={choices[asking.index]!.confirm}
          at={asking.at}
          busy={busy}
          onConfirm={() => {
            setAsking(null);
            void state.whole(entry.path, choices[asking.index]!.side);
          }}
          onCancel={() => setAsking(null)}
          onDismiss={() => setAsking(null)}
        />
      )}
    </div>
  );
}

function Segments({ state, file, sides, focused, ai }: { state: ConflictState; file: ConflictFile; sides: Sides; focused: number; ai: ConflictsAi | null }) {
  const [unfolded, setUnfolded] = useState<ReadonlySet<number>>(new Set());
  const [editing, setEditing] = useState<{ index: number; text: string } | null>(null);
  const starts = segmentLineNumbers(file.segments);
  const draft = state.draft(file.file);
  const current = draft && draft.fingerprint === file.fingerprint ? draft : null;
  const focusedRef = useRef<HTMLElement | null>(null);
  useEffect(() => {
    focusedRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [focused]);

  const lines = (text: string, from: number, skip = 0, take = Infinity): ReactNode =>
    textLines(text)
      .slice(skip, skip + take)
      .map((l, i) => (
        <div key={i} className="vorn-conflicts-line">
          <span className="vorn-conflicts-no">{from + skip + i}</span>
          <span className="vorn-conflicts-text">{l}</span>
        </div>
      ));

  return (
    <div className="vorn-conflicts-segments">
      {file.segments.map((s, at) => {
        if (s.kind === 'common') {
          const n = textLines(s.text).length;
          const fold = foldCommon(n, file.segments[at - 1]?.kind === 'conflict', file.segments[at + 1]?.kind === 'conflict');
          if (fold.folded === 0 || unfolded.has(at)) return <div key={at} className="vorn-conflicts-common">{lines(s.text, starts[at]!)}</div>;
          return (
            <div key={at} className="vorn-conflicts-common">
              {lines(s.text, starts[at]!, 0, fold.head)}
              <button type="button" className="vorn-conflicts-fold" onClick={() => setUnfolded(new Set([...unfolded, at]))}>
                {unchangedLines(fold.folded)}
              </button>
              {lines(s.text, starts[at]!, fold.head + fold.folded)}
            </div>
          );
        }
        const k = s.index + 1;
        const choice = current?.choices.get(s.index);
        const isFocused = s.index === focused;
        const ref = (el: HTMLElement | null) => {
          if (isFocused) focusedRef.current = el;
        };
        if (choice) {
          const summary = choiceSummary(s, choice, current!.fromAi.has(s.index), sides, ai?.name ?? 'AI');
          return (
            <div key={at} ref={ref} className={`vorn-conflicts-chosen${isFocused ? ' vorn-focused' : ''}`} data-region={s.index}>
              <span aria-hidden="true">✓</span> <span>{summary.title}</span> <span className="vorn-conflicts-first">{summary.first}</span>
              <button type="button" className="vorn-button vorn-button-small" data-first-action={isFocused || undefined} onClick={() => state.change(file.file, s.index)}>
                {CONFLICT_TEXTS.change}
              </button>
            </div>
          );
        }
        return (
          <Region
            key={at}
            refEl={ref}
            region={s}
            focused={isFocused}
            sides={sides}
            lines={lines}
            editing={editing?.index === s.index ? editing.text : null}
            onEdit={(text) => setEditing(text === null ? null : { index: s.index, text })}
            onChoose={(c) => {
              setEditing(null);
              state.setFocus(file.file, s.index);
              void state.choose(file.file, s.index, c);
            }}
            label={k}
            ai={ai}
            suggestion={state.suggestion(file.file, s.index)}
            answering={state.asking() !== null}
            onAccept={() => {
              setEditing(null);
              state.setFocus(file.file, s.index);
              void state.accept(file.file, s.index);
            }}
            onMerge={() => state.mergeOne(file.file, s.index)}
          />
        );
      })}
    </div>
  );
}

interface RegionProps {
  refEl: (el: HTMLElement | null) => void;
  region: ConflictRegion;
  focused: boolean;
  sides: Sides;
  label: number;
  lines: (text: string, from: number) => ReactNode;
  editing: string | null;
  onEdit: (text: string | null) => void;
  onChoose: (c: RegionChoice) => void;
  ai: ConflictsAi | null;
  suggestion: { text: string; explanation: string } | null;
  answering: boolean;
  onAccept: () => void;
  onMerge: () => void;
}

function Region({ refEl, region, focused, sides, label, lines, editing, onEdit, onChoose, ai, suggestion, answering, onAccept, onMerge }: RegionProps) {
  const mergeReason = ai === null ? null : (ai.reason ?? (answering ? AI_T.answering(ai.name) : null));
  const oursStart = region.line + 1;
  const theirsStart = oursStart + textLines(region.ours).length + 1 + (region.base === null ? 0 : 1 + textLines(region.base).length);
  const side = (name: string, text: string, from: number, tone: 'ours' | 'theirs') => (
    <div className={`vorn-conflicts-side vorn-conflicts-${tone}`}>
      <div className={`vorn-conflicts-sidehead vorn-${tone}`}>{name}</div>
      {text === '' ? <div className="vorn-conflicts-nolines">{CONFLICT_TEXTS.noLines}</div> : lines(text, from)}
    </div>
  );
  return (
    <section ref={refEl} className={`vorn-conflicts-region${focused ? ' vorn-focused' : ''}`} aria-label={CONFLICT_TEXTS.region(label)} data-region={region.index}>
      <h3>{CONFLICT_TEXTS.region(label)}</h3>
      <div className="vorn-conflicts-sides">
        {side(sides.ours, region.ours, oursStart, 'ours')}
        {side(sides.theirs, region.theirs, theirsStart, 'theirs')}
      </div>
      {suggestion !== null && ai !== null && (
        <div className="vorn-conflicts-suggestion" data-suggestion="">
          <div className="vorn-conflicts-sidehead">
            {AI_T.suggestion(ai.name)} <span className="vorn-muted">{AI_T.picked}</span>
          </div>
          {suggestion.text === '' ? <div className="vorn-conflicts-nolines">{CONFLICT_TEXTS.noLines}</div> : lines(suggestion.text, region.line)}
          {suggestion.explanation !== '' && <p className="vorn-muted">{suggestion.explanation}</p>}
        </div>
      )}
      {editing !== null && (
        <div className="vorn-conflicts-editor">
          <label>
            <span>{editorLabel(label)}</span>
            <textarea
              autoFocus
              value={editing}
              rows={Math.max(3, textLines(editing).length + 1)}
              onChange={(e) => onEdit(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Escape') {
                  e.preventDefault();
                  e.stopPropagation();
                  onEdit(null);
                }
              }}
            />
          </label>
          <div className="vorn-row-gap">
            <button type="button" className="vorn-button vorn-button-primary vorn-button-small" onClick={() => onChoose({ kind: 'text', text: editing })}>
              {CONFLICT_TEXTS.useText}
            </button>
            <button type="button" className="vorn-button vorn-button-small" onClick={() => onEdit(null)}>
              {CONFLICT_TEXTS.cancel}
            </button>
          </div>
        </div>
      )}
      <div className="vorn-row-gap">
        {suggestion !== null && (
          <button type="button" className="vorn-button vorn-button-small vorn-button-primary" data-first-action={focused || undefined} onClick={onAccept}>
            {AI_T.accept} <span className="vorn-kbd">Enter</span>
          </button>
        )}
        <button type="button" className="vorn-button vorn-button-small" data-first-action={(focused && suggestion === null) || undefined} onClick={() => onChoose({ kind: 'ours' })}>
          {keepSide(sides.ours)} <span className="vorn-kbd">1</span>
        </button>
        <button type="button" className="vorn-button vorn-button-small" onClick={() => onChoose({ kind: 'theirs' })}>
          {keepSide(sides.theirs)} <span className="vorn-kbd">2</span>
        </button>
        <button type="button" className="vorn-button vorn-button-small" onClick={() => onChoose({ kind: 'both' })}>
          {CONFLICT_TEXTS.keepBoth} <span className="vorn-kbd">3</span>
        </button>
        <button type="button" className="vorn-button vorn-button-small" onClick={() => onEdit(region.ours)}>
          {CONFLICT_TEXTS.edit}
        </button>
        {suggestion === null && ai !== null && (
          <button
            type="button"
            className="vorn-button vorn-button-small vorn-button-tonal"
            aria-disabled={mergeReason !== null || undefined}
            title={mergeReason ?? undefined}
            onClick={() => mergeReason === null && onMerge()}
          >
            {AI_T.mergeWith(ai.name)}
          </button>
        )}
      </div>
    </section>
  );
}
