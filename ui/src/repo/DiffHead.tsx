// The diff pane's head: the file's name and side, its menu, the file's own writes, and the
// pane's choices (combined or by commit, diff or preview, inline or side by side, white
// space, maximise, close).

import { Icon } from '../kit/Icon';
import type { PreviewKind } from '../model/preview/previewModel';
import type { FileAction } from '../model/repo/diffPane';
import type { RangeSide } from '../model/repo/openDiff';
import { offersByCommit, type RangeView, type SideLabel } from '../model/repo/rangeDiff';
import { DIFF_TEXTS, RANGE_TEXTS } from '../model/repo/texts';

export interface DiffHeadProps {
  name: string;
  label: SideLabel;
  /** Opens the file's menu at a point, from the element that asked. */
  onMenu: (at: { x: number; y: number }, element: HTMLElement) => void;
  /** The working tree's side, which offers the file's writes; null beyond it. */
  working: 'unstaged' | 'staged' | null;
  filesOff: boolean;
  onFiles: (action: Exclude<FileAction, 'discardFiles'>) => void;
  /** Asks before discarding the file, under the button at that point. */
  onAskDiscard: (at: { x: number; y: number }) => void;
  range: RangeSide | null;
  byCommit: boolean;
  onRangeView: (v: RangeView) => void;
  preview: PreviewKind | null;
  previewOn: boolean;
  onPreview: (on: boolean) => void;
  layout: 'inline' | 'split';
  onLayout: (l: 'inline' | 'split') => void;
  ignoreWhitespace: boolean;
  onIgnoreWhitespace: (on: boolean) => void;
  maximised: boolean;
  onMaximise: () => void;
  onClose: () => void;
}

export function DiffHead(p: DiffHeadProps) {
  const { range } = p;
  return (
    <div className="vorn-diff-head">
      <span
        className="vorn-diff-title"
        title={p.name}
        onContextMenu={(e) => {
          e.preventDefault();
          p.onMenu({ x: e.clientX, y: e.clientY }, e.currentTarget);
        }}
      >
        {p.name}
      </span>
      <span className={p.label.mono ? 'vorn-side-label vorn-mono' : 'vorn-side-label'} title={p.label.title ?? undefined}>
        {p.label.text}
      </span>
      <button
        type="button"
        className="vorn-icon-button"
        aria-label={DIFF_TEXTS.fileActions}
        title={DIFF_TEXTS.fileActions}
        aria-haspopup="menu"
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          p.onMenu({ x: r.left, y: r.bottom }, e.currentTarget);
        }}
      >
        <Icon name="more" size={14} />
      </button>
      <div className="vorn-diff-tools">
        {p.working === 'unstaged' ? (
          <>
            <button type="button" className="vorn-button vorn-button-small" disabled={p.filesOff} onClick={() => p.onFiles('stageFiles')}>
              {DIFF_TEXTS.stageFile}
            </button>
            <button
              type="button"
              className="vorn-button vorn-button-small"
              disabled={p.filesOff}
              onClick={(e) => {
                const r = e.currentTarget.getBoundingClientRect();
                p.onAskDiscard({ x: r.left, y: r.bottom + 4 });
              }}
            >
              {DIFF_TEXTS.discardFile}
            </button>
          </>
        ) : p.working === 'staged' ? (
          <button type="button" className="vorn-button vorn-button-small" disabled={p.filesOff} onClick={() => p.onFiles('unstageFiles')}>
            {DIFF_TEXTS.unstageFile}
          </button>
        ) : null}
        {range !== null && offersByCommit(range) && (
          <div className="vorn-segmented" role="group" aria-label={RANGE_TEXTS.diffMode}>
            <button
              type="button"
              aria-pressed={!p.byCommit}
              aria-disabled={!range.applies || undefined}
              title={range.applies ? undefined : RANGE_TEXTS.combinedOff}
              onClick={() => range.applies && p.onRangeView('combined')}
            >
              {RANGE_TEXTS.combined}
            </button>
            <button type="button" aria-pressed={p.byCommit} onClick={() => p.onRangeView('commits')}>
              {RANGE_TEXTS.byCommit}
            </button>
          </div>
        )}
        {p.preview && (
          <div className="vorn-segmented" role="group" aria-label={DIFF_TEXTS.modeLabel}>
            {(['diff', 'preview'] as const).map((m) => (
              <button key={m} type="button" aria-pressed={p.previewOn === (m === 'preview')} onClick={() => p.onPreview(m === 'preview')}>
                {DIFF_TEXTS.modes[m]}
              </button>
            ))}
          </div>
        )}
        {/* A preview has no lines to lay out or to compare without whitespace. */}
        {!(p.preview && p.previewOn) && (
          <>
            <div className="vorn-segmented" role="group" aria-label={DIFF_TEXTS.layout}>
              {(['inline', 'split'] as const).map((l) => (
                <button key={l} type="button" aria-pressed={p.layout === l} onClick={() => p.onLayout(l)}>
                  {l === 'inline' ? DIFF_TEXTS.inline : DIFF_TEXTS.split}
                </button>
              ))}
            </div>
            <label className="vorn-switch">
              <input type="checkbox" checked={p.ignoreWhitespace} onChange={(e) => p.onIgnoreWhitespace(e.target.checked)} />
              {DIFF_TEXTS.ignoreWhitespace}
            </label>
          </>
        )}
        <button
          type="button"
          className="vorn-icon-button"
          aria-label={DIFF_TEXTS.maximise}
          aria-pressed={p.maximised}
          title={p.maximised ? DIFF_TEXTS.restoreTip : DIFF_TEXTS.maximiseTip}
          onClick={p.onMaximise}
        >
          <span aria-hidden="true">{'\u2922'}</span>
        </button>
        <button type="button" className="vorn-icon-button" aria-label={DIFF_TEXTS.close} title={DIFF_TEXTS.closeTip} onClick={p.onClose}>
          <Icon name="close" size={12} />
        </button>
      </div>
    </div>
  );
}
