// The tab's upper centre: the branches' lens strip over the commit graph, or the graph's
// loading and failure states.

import { ColumnHeader } from '../../graph/ColumnHeader';
import { GraphMessage, GraphSkeleton } from '../../graph/GraphStates';
import { GraphView } from '../../graph/GraphView';
import { LensStrip } from '../../branches/LensStrip';
import { nextMine } from '../../model/branches/model';
import { pickedFrom } from '../../model/picks/picks';
import type { RepoViewProps } from './props';
import type { RepoTab } from './useRepoTab';
import type { RepoGraph } from './useRepoGraph';
import { SQUASH_TEXTS } from '../../model/squash/texts';
import { useStore } from '../../lib/store';
import { CrashMarker, crashTestMode } from '../../kit/CrashMarker';

export function GraphArea({ p, t, g }: { p: RepoViewProps; t: RepoTab; g: RepoGraph }) {
  const { graph, graphState, columns, refPanel, lens, selection, leavingInputs } = g;
  const { syncView, current } = t;
  const base = t.reportView.value?.base;
  const squashState = useStore(p.session.squash).state;
  const checkBranch = useStore(p.session.squashCheck).check?.branch ?? null;
  const aiPreview = squashState.kind === 'preview' && squashState.ai === true ? checkBranch : null;
  return (
    <div
      className="vorn-graph-area"
      onPointerDown={refPanel.onDragPointerDown}
      style={{
        ['--col-refs' as string]: `${columns.widths.refs}px`,
        ['--col-author' as string]: `${columns.widths.author}px`,
        ['--col-date' as string]: `${columns.widths.date}px`,
        ['--col-sha' as string]: `${columns.widths.sha}px`,
      }}
    >
      {crashTestMode() === 'renderGraph' && <CrashMarker area="graph" />}
      {aiPreview !== null && (
        <div className="vorn-squash-preview-strip" role="status" data-ai-preview="">
          <strong>{SQUASH_TEXTS.previewLabel}</strong> <span>{t.ai.text.squashPreviewNote(aiPreview)}</span>
        </div>
      )}
      {lens && base && (
        <LensStrip
          lens={lens}
          base={base.short}
          onNext={() => {
            const next = nextMine(lens, selection?.sha ?? null);
            if (next !== null) void g.showInGraph(next);
          }}
          onShowAll={() => t.tabView.setScope('all')}
        />
      )}
      {graphState === 'failed' || graphState === 'empty' ? (
        <GraphMessage error={graphState === 'failed' ? graph.error : null} />
      ) : graphState === 'loading' ? (
        <GraphSkeleton columns={columns} />
      ) : (
        <GraphView
          view={graph}
          active={p.active}
          focusId={g.graphFocusId}
          columns={columns}
          platform={p.platform}
          header={(drawn) => <ColumnHeader drawn={drawn} />}
          selectedSha={selection?.sha ?? null}
          scrollTo={g.scrollTo}
          isMatch={g.rowMatches}
          writes={refPanel.writes}
          leaving={leavingInputs.leaving}
          leavingBases={leavingInputs.leavingBases}
          restoring={leavingInputs.restoring}
          released={leavingInputs.released}
          picked={g.picked.shas}
          tagFor={g.tagFor}
          ringFor={g.ringFor}
          rebasingSha={g.rebasingSha}
          rebase={g.rebaseView.running}
          takeSquashHint={g.takeSquashHint}
          wip={g.wipCounts}
          conflicts={current?.conflicted.length ?? 0}
          news={syncView.news ? { count: syncView.news.count, nonce: syncView.news.nonce, onShow: g.showNews } : null}
          onSelect={g.selectRow}
          onSelectionRewritten={(sha, index) => g.setSelection({ sha, index })}
          onPick={(picks, _sha, _index, rows) => g.setPicked(pickedFrom(picks, rows))}
          onCopySha={(sha) => void navigator.clipboard?.writeText(sha).catch(() => undefined)}
          onRowMenu={(sha, _index, ref, point, pill) => refPanel.onRowMenu(sha, ref, point, pill ?? document.activeElement as HTMLElement | null)}
          onRowActivate={(sha, _index, ref, point) => refPanel.onRowActivate(sha, ref, point)}
        />
      )}
    </div>
  );
}
