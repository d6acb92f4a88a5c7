// The tab's details aside: search results, the picked commits, the selected commit's panel,
// or the working changes with the commit form.

import { SearchBack, SearchResults } from '../../details/SearchViews';
import { CommitPanel } from '../../details/CommitPanel';
import { WIP_SHA } from '../../model/details/detailsStore';
import { ChangesPanel } from '../../repo/ChangesPanel';
import { CommitForm } from '../../repo/CommitForm';
import { isWorkingSide } from '../../model/repo/openDiff';
import { PickedCommits } from '../../picks/PickedCommits';
import { NO_PICKS } from '../../model/picks/picks';
import { REPO_TEXTS } from './texts';
import type { RepoScreen } from './useRepoControls';

export function RepoDetails({ r, chords }: { r: RepoScreen; chords: { stageAll: string; unstageAll: string } }) {
  const { session, searchView, repoSearch, selection, picked, opened, current, stashEntry, view, platform } = r;
  const { queue, runner } = session;
  const searching = searchView.query !== '';
  return (
    <>
      {searching && (
        <SearchResults
          hits={searchView.hits}
          count={searchView.count}
          phase={repoSearch.phase}
          error={searchView.error}
          needles={repoSearch.needles}
          stashTitles={r.stashTitles}
          selectedSha={selection?.sha ?? null}
          hidden={repoSearch.mode !== 'list'}
          now={Date.now()}
          onJump={(sha) => void repoSearch.locator.locate(sha)}
          onDetails={repoSearch.showDetails}
        />
      )}
      {searching && repoSearch.mode === 'list' ? null : picked.shas.length >= 2 ? (
        <PickedCommits count={picked.shas.length} onClear={() => r.setPicked(NO_PICKS)} />
      ) : selection !== null && selection.sha !== WIP_SHA ? (
        <CommitPanel
          path={r.path}
          avatars={r.graph.avatars}
          sha={selection.sha}
          details={r.commitDetails.details}
          error={r.commitDetails.error}
          refs={r.graph.rowAt(selection.index)?.sha === selection.sha ? r.graph.refsFor(selection.index) : []}
          stash={
            stashEntry && {
              entry: stashEntry,
              untracked: r.untracked.details,
              reason: r.model.controls.pop.disabled,
              onApply: () => void runner.run({ kind: 'stashApply', sha: stashEntry.sha, pop: false }, { queued: true }),
              onPop: () => void runner.run({ kind: 'stashApply', sha: stashEntry.sha, pop: true }, { queued: true }),
              onDrop: (at) => r.setDropStash({ entry: stashEntry, at }),
            }
          }
          back={searching && repoSearch.mode === 'details' ? <SearchBack count={searchView.count} onBack={() => repoSearch.setMode('list')} /> : null}
          files={{
            openPath: opened && !isWorkingSide(opened.side) && opened.side.kind === 'commit' ? opened.file.path : null,
            onOpen: (file, sha, opener) => r.openFile(file, { kind: 'commit', sha, stash: stashEntry !== null }, opener, r.commitOrder(sha)),
            onMenu: r.openMenu,
            view,
            onView: r.setView,
            folded: r.folded,
            onFolded: r.setFolded,
            platform,
          }}
          now={Date.now()}
          onCopy={(text) => void navigator.clipboard?.writeText(text).catch(() => undefined)}
          onSelectCommit={(sha) => void repoSearch.locator.locate(sha)}
          onOpenLink={(href) => session.actions.openLink(href)}
        />
      ) : current && r.wip ? (
        <ChangesPanel
          status={current}
          queue={r.queueView}
          view={view}
          onView={r.setView}
          platform={platform}
          openFile={opened && isWorkingSide(opened.side) ? { side: opened.side, path: opened.file.path } : null}
          onOpen={(file, side, opener) => r.openFile(file, side, opener, r.listOrder(side))}
          onStage={(paths) => void queue.stage(paths)}
          onUnstage={(paths) => void queue.unstage(paths)}
          onDiscard={(paths) => void queue.discard(paths)}
          onStageAll={() => void queue.stageAll()}
          onUnstageAll={() => void queue.unstageAll()}
          onMenu={r.openMenu}
          chords={chords}
          banner={r.banner}
          focusReturnId={r.graphFocusId}
          commitForm={
            <CommitForm
              refs={r.refList}
              path={r.path}
              status={current}
              drafts={session.drafts}
              flow={session.flow}
              hooks={session.hooks}
              hookList={r.hookList}
              busy={r.queueView.busy}
              focusSummary={r.focusSummary}
              active={r.active}
              identity={session.identity}
            />
          }
        />
      ) : (
        <div className="vorn-empty-centre">{current ? REPO_TEXTS.noCommit : ''}</div>
      )}
    </>
  );
}
