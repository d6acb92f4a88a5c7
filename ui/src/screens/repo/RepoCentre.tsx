// The tab's centre: the conflicts view, the rebase review, the branches view, or the graph
// over the open diff.

import { CentreSplit } from '../../graph/CentreSplit';
import { ConflictsView } from '../../conflicts/ConflictsView';
import { BranchesView } from '../../branches/BranchesView';
import { DiffPane } from '../../repo/DiffPane';
import { targetKey } from '../../model/repo/openDiff';
import { RebaseReviewView } from '../../rebase/RebaseReviewView';
import { GraphArea } from './GraphArea';
import type { RepoViewProps } from './props';
import type { RepoTab } from './useRepoTab';
import type { RepoGraph } from './useRepoGraph';
import type { RepoFiles } from './useRepoFiles';
import type { RepoControls } from './useRepoControls';
import { inTab } from './props';
import { PaneBoundary } from '../../kit/ErrorBoundary';
import { showLogsLogged } from '../../model/app/desktop';

export function RepoCentre({ p, t, g, f, c }: { p: RepoViewProps; t: RepoTab; g: RepoGraph; f: RepoFiles; c: RepoControls }) {
  const { api, path, session } = p;
  const { current, queueView } = t;
  const { exits } = c;
  const { opened } = f;
  const { refPanel } = g;
  const { conflicts, notice, queue, report } = session;
  const logs = () => showLogsLogged(api);
  if (t.conflictView.open && exits)
    return (
      <ConflictsView
        state={conflicts}
        status={exits.status}
        busy={queueView.busy}
        exits={exits}
        onOpenEditor={(file) => session.actions.openEditorOn(file)}
        ai={c.conflictsAi}
      />
    );
  const review = g.rebaseView.review;
  if (review !== null && c.reviewShown)
    return (
      <RebaseReviewView
        diffs={session.diffs}
        review={review}
        finishing={g.rebaseView.finishing}
        ai={c.aiName}
        active={p.active}
        takeFocus={c.reviewFocus}
        onAccept={() => void session.rebase.accept(c.aiName)}
        onResolveMyself={() => session.rebase.resolveMyself()}
        onCancel={() => session.rebase.cancelReview()}
        onBack={() => session.rebase.back()}
      />
    );
  if (t.tabState.branchesOpen)
    return (
      <BranchesView
        api={api}
        path={path}
        report={t.reportView.value}
        reportFailed={t.reportView.error !== null}
        refs={t.refList}
        tracking={t.trackingMap}
        scope={t.tabState.scope}
        onScope={t.tabView.setScope}
        leaving={refPanel.leavingBranches}
        onClose={() => {
          t.tabView.setBranchesOpen(false);
          requestAnimationFrame(() => inTab(path, '[data-tool="branches"]')?.focus());
        }}
        onBaseChanged={report.refetch}
        onBaseFailed={(kind) => notice.set({ kind: 'failed', error: kind, retry: false })}
        onAction={c.branchAction}
        onMenu={(row, point, el) =>
          refPanel.actions.open(row.remote === null ? { kind: 'local', name: row.name } : { kind: 'remote', remote: row.remote, name: row.name.slice(row.remote.length + 1) }, point, el)
        }
        onDelete={(name, force) => refPanel.actions.deleteNow(name, force)}
      />
    );
  return (
    <CentreSplit
      maximised={f.maximised}
      onMaximised={f.setMaximised}
      upper={
        <PaneBoundary area="graph" showLogs={logs}>
          <GraphArea p={p} t={t} g={g} />
        </PaneBoundary>
      }
      lower={
        opened && current ? (
          <PaneBoundary area="diff" showLogs={logs} resetKey={targetKey(opened)}>
            <DiffPane
              key={`${targetKey(opened)}:${f.ignoreWhitespace}`}
              diffs={session.diffs}
              target={opened}
              status={current}
              busy={queueView.busy}
              submit={queue.submit}
              layout={f.layout}
              onLayout={f.setLayout}
              ignoreWhitespace={f.ignoreWhitespace}
              onIgnoreWhitespace={f.setIgnoreWhitespace}
              onClose={() => {
                const opener = opened.opener;
                f.setOpened(null);
                opener?.focus();
              }}
              onStepFile={f.stepFile}
              onMenu={f.openMenu}
              active={p.active}
              focusBack={() => (f.stepping.current ? null : opened.opener)}
              maximised={f.maximised}
              onMaximise={() => f.setMaximised((m) => !m)}
              rangeView={f.rangeView}
              onRangeView={f.setRangeView}
              onShowLogs={logs}
            />
          </PaneBoundary>
        ) : null
      }
    />
  );
}
