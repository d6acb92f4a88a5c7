// The tab's centre: the conflicts view, the rebase review, the branches view, or the graph
// over the open diff.

import { CentreSplit } from '../../graph/CentreSplit';
import { ConflictsView } from '../../conflicts/ConflictsView';
import { BranchesView } from '../../branches/BranchesView';
import { DiffPane } from '../../repo/DiffPane';
import { targetKey } from '../../model/repo/openDiff';
import { RebaseReviewView } from '../../rebase/RebaseReviewView';
import { GraphArea } from './GraphArea';
import type { RepoScreen } from './useRepoControls';
import { inTab } from './props';
import { PaneBoundary } from '../../kit/ErrorBoundary';
import { showLogsLogged } from '../../model/app/desktop';

export function RepoCentre({ r }: { r: RepoScreen }) {
  const { api, path, session, current, exits, opened, queueView, refPanel } = r;
  const { conflicts, notice, queue, report } = session;
  const logs = () => showLogsLogged(api);
  if (r.conflictView.open && exits)
    return (
      <ConflictsView
        state={conflicts}
        status={exits.status}
        busy={queueView.busy}
        exits={exits}
        onOpenEditor={(file) => session.actions.openEditorOn(file)}
        ai={r.conflictsAi}
      />
    );
  const review = r.rebaseView.review;
  if (review !== null && r.reviewShown)
    return (
      <RebaseReviewView
        diffs={session.diffs}
        review={review}
        finishing={r.rebaseView.finishing}
        ai={r.aiName}
        active={r.active}
        takeFocus={r.reviewFocus}
        onAccept={() => void session.rebase.accept(r.aiName)}
        onResolveMyself={() => session.rebase.resolveMyself()}
        onCancel={() => session.rebase.cancelReview()}
        onBack={() => session.rebase.back()}
      />
    );
  if (r.branchesOpen)
    return (
      <BranchesView
        api={api}
        path={path}
        report={r.reportView.value}
        reportFailed={r.reportView.error !== null}
        refs={r.refList}
        tracking={r.trackingMap}
        scope={r.scope}
        onScope={r.setScope}
        leaving={refPanel.leavingBranches}
        onClose={() => {
          r.setBranchesOpen(false);
          requestAnimationFrame(() => inTab(path, '[data-tool="branches"]')?.focus());
        }}
        onBaseChanged={report.refetch}
        onBaseFailed={(kind) => notice.set({ kind: 'failed', error: kind, retry: false })}
        onAction={r.branchAction}
        onMenu={(row, point, el) =>
          refPanel.actions.open(row.remote === null ? { kind: 'local', name: row.name } : { kind: 'remote', remote: row.remote, name: row.name.slice(row.remote.length + 1) }, point, el)
        }
        onDelete={(name, force) => refPanel.actions.deleteNow(name, force)}
      />
    );
  return (
    <CentreSplit
      maximised={r.maximised}
      onMaximised={r.setMaximised}
      upper={
        <PaneBoundary area="graph" showLogs={logs}>
          <GraphArea r={r} />
        </PaneBoundary>
      }
      lower={
        opened && current ? (
          <PaneBoundary area="diff" showLogs={logs} resetKey={targetKey(opened)}>
            <DiffPane
              key={`${targetKey(opened)}:${r.ignoreWhitespace}`}
              diffs={session.diffs}
              target={opened}
              status={current}
              busy={queueView.busy}
              submit={queue.submit}
              layout={r.layout}
              onLayout={r.setLayout}
              ignoreWhitespace={r.ignoreWhitespace}
              onIgnoreWhitespace={r.setIgnoreWhitespace}
              onClose={() => {
                const opener = opened.opener;
                r.setOpened(null);
                opener?.focus();
              }}
              onStepFile={r.stepFile}
              onMenu={r.openMenu}
              active={r.active}
              focusBack={() => (r.stepping.current ? null : opened.opener)}
              maximised={r.maximised}
              onMaximise={() => r.setMaximised((m) => !m)}
              rangeView={r.rangeView}
              onRangeView={r.setRangeView}
              onShowLogs={logs}
            />
          </PaneBoundary>
        ) : null
      }
    />
  );
}
