// The tab's details aside: search results, the picked commits, the selected commit's panel,
// or the working changes with the commit form.

import { entryTexts } from '../../model/terminal/entry';
import { SearchBack, SearchResults } from '../../details/SearchViews';
import { CommitPanel } from '../../details/CommitPanel';
import { WIP_SHA } from '../../model/details/detailsStore';
import { ChangesPanel } from '../../repo/ChangesPanel';
import { CommitForm } from '../../repo/CommitForm';
import { isWorkingSide } from '../../model/repo/openDiff';
import { SquashPanel } from '../../picks/SquashPanel';
import { NO_PICKS, filterPicked } from '../../model/picks/picks';
import { useStore } from '../../lib/store';
import { rangeFiles, rangeTarget } from '../../model/squash/check';
import { copyBranches } from '../../model/session/session';
import { EditBar } from '../../details/CommitEdit';
import { CommitEditor } from '../../model/edits/edits';
import { useEffect, useState } from 'react';
import { leavingRefName } from '../../model/graph/leavingRows';
import { useReducedMotion } from '../../model/launch/hooks';
import { aiUnavailable } from '../../model/ai/identity';
import { useCompose } from './useCompose';
import { AiBusy } from '../../kit/AiBusy';
import { laneColor } from '../../model/graph/lanes';
import type { RepoScreen } from './useRepoControls';
import { useRepoAnswers } from './useRepoAnswers';
import { REPO_TEXTS } from '../../model/repo/texts';

const NO_NOTES: never[] = [];

export function RepoDetails({ r, chords }: { r: RepoScreen; chords: { stageAll: string; unstageAll: string } }) {
  const { session, searchView, repoSearch, selection, picked, opened, current, stashEntry, view, platform, path } = r;
  const { queue, runner } = session;
  const reducedMotion = useReducedMotion();
  const searching = searchView.query !== '';
  const checkResult = useStore(session.squashCheck);
  const squashView = useStore(session.squash);
  const target = useStore(session.squashTarget);
  // A picked commit's graph row, while that row still holds it.
  const rowOf = (sha: string) => {
    const row = picked.rows.get(sha);
    const at = row === undefined ? undefined : r.graph.rowAt(row);
    return at?.sha === sha ? at : null;
  };
  const summary = (sha: string) => rowOf(sha)?.summary ?? sha.slice(0, 7);
  const lane = (sha: string) => {
    const at = rowOf(sha);
    return at === null ? null : laneColor(at.color);
  };
  const others = copyBranches(checkResult.check, r.refList);
  const files = rangeFiles(checkResult, picked.rows);
  const conflict = checkResult.files?.conflict != null;
  const editState = useStore(session.editor);
  const rewriteView = useStore(session.rewrite);
  const allEdits = useStore(session.edits);
  const identityView = useStore(session.identity);
  const aiIdentity = useStore(session.ai);
  const aiRun = useStore(session.aiRunner);
  const aiAnswers = useRepoAnswers(r);
  const compose = useCompose({
    session,
    status: current,
    identity: aiIdentity,
    repository: r.label,
    writing: r.queueView.busy,
    aiJob: aiRun.running,
    composeReason: session.composeReason(),
    busy: (text) => (
      <div className="vorn-compose-strip">
        <AiBusy phase="running" text={text} timer="always" onCancel={aiRun.cancelling ? undefined : session.aiRunner.cancel} cancelLabel={aiIdentity.text.cancel} />
      </div>
    ),
    notes: useStore(session.drafts).get(path)?.trace?.notes ?? NO_NOTES,
  });
  const branch = current?.branch ?? null;
  useEffect(() => session.rewrite.branchChanged(branch), [session.rewrite, branch]);
  useEffect(() => session.editor.cancel(), [session.editor, selection?.sha]);
  const branchEdits = session.edits.entry(path, branch);
  const busy = r.runnerView.busy !== null || r.queueView.busy;
  const pendingOf = (sha: string) => {
    for (const entry of allEdits.get(path)?.values() ?? []) {
      const e = entry.edits.get(sha);
      if (e) return { edit: e, branch: entry.branch };
    }
    return null;
  };
  const details = r.commitDetails.details;
  const facts = details && details.sha === selection?.sha ? { sha: details.sha, message: details.message, authorName: details.authorName, authorEmail: details.authorEmail } : null;
  const pending = selection ? pendingOf(selection.sha) : null;
  const edit =
    facts === null || stashEntry !== null
      ? null
      : {
          state: editState,
          pending: pending?.edit ?? null,
          startReason: branch === null ? undefined : CommitEditor.reason(rewriteView.applying || busy, r.refList === null),
          saveReason: session.editor.saveReason(),
          profiles: (identityView.listing?.profiles ?? []).filter((p) => !p.missing),
          onStart: (focus: 'summary' | 'body', profile?: string | null) => void session.editor.start(facts, focus, profile),
          onChange: (fields: Parameters<typeof session.editor.change>[0]) => session.editor.change(fields),
          onSave: () => session.editor.save(facts),
          onCancel: () => session.editor.cancel(),
          onUndo: () => pending && session.edits.remove(path, pending.branch, facts.sha),
          active: r.active,
        };
  // The author picker lists the profiles: read while a commit that can be edited shows.
  const editable = edit !== null && edit.startReason !== undefined;
  useEffect(() => (editable ? session.identity.mount() : undefined), [session.identity, editable]);
  // The edit bar went while it held the focus: "Edit message" takes it once it shows.
  const [focusEdit, setFocusEdit] = useState(false);
  const editBar =
    branchEdits !== null && branch !== null ? (
      <EditBar
        count={branchEdits.edits.size}
        branch={branch}
        applying={rewriteView.applying}
        error={rewriteView.error}
        confirm={rewriteView.confirm}
        reason={busy && !rewriteView.applying ? CommitEditor.reason(true, false) : null}
        onApply={(allow) => void session.rewrite.apply(allow)}
        onDiscard={() => session.rewrite.discard()}
        onDismiss={() => session.rewrite.dismiss()}
        onLeaveFocused={() => setFocusEdit(true)}
      />
    ) : null;
  const leavingRef = selection ? (r.leavingInputs.leavingRefs.get(selection.sha) ?? null) : null;
  const aiCard = r.commitDetails.details ? aiAnswers.commitCard(r.commitDetails.details) : null;
  return (
    <>
      {aiAnswers.branchCard}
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
        <SquashPanel
          shas={picked.shas}
          result={checkResult}
          view={squashView}
          target={target}
          squashReason={session.squash.squashReason(checkResult.check, conflict)}
          applyReason={session.squash.applyReason()}
          summary={summary}
          lane={lane}
          others={others}
          files={files}
          openPath={opened && !isWorkingSide(opened.side) && opened.side.kind === 'range' ? opened.file.path : null}
          onOpenFile={(file, opener) => {
            const side = rangeTarget(checkResult, picked.rows, summary, others, file.path);
            if (side) r.openFile(file, side, opener, files.map((f) => f.file));
          }}
          onClear={() => r.setPicked(NO_PICKS)}
          onRemove={(sha) => r.setPicked((p) => filterPicked(p, (s) => s !== sha))}
          onTarget={(b) => session.squashTarget.set(b)}
          onSquash={() => void session.squash.squash()}
          onMessage={(s, b) => session.squash.onMessage(s, b)}
          onApply={(allow) => void session.squash.apply(allow)}
          onCancel={() => session.squash.cancel()}
          onDiscard={() => session.squash.discard()}
          onDismissPushed={() => session.squash.dismissPushed()}
          ai={{
            identity: r.ai,
            reason: aiUnavailable(r.ai),
            repository: r.label,
            onWrite: () => session.squash.writeMessage(),
            onRestore: () => session.squash.restore(),
            onAllow: () => void session.squash.allow(),
            onDismissAsk: () => session.squash.dismissAsk(),
            motion: !reducedMotion,
          }}
          aiSquash={{ texts: r.ai.text, reason: session.squash.aiReason(checkResult.check), onSquash: () => session.squash.squashWithAi() }}
          aiChange={{ label: entryTexts(r.ai.name).changeWithAi, reason: r.terminalReason, onOpen: (el) => r.refPanel.actions.openChange(r.picked.shas, true, el) }}
        />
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
          edit={edit}
          editBar={editBar}
          squashedFrom={squashView.squashedFrom.get(selection.sha) ?? null}
          aiCard={aiCard}
          aiNotes={aiAnswers.notes}
          rebase={r.rebaseView.running}
          writes={r.refPanel.writes}
          leavesWith={leavingRef === null ? null : leavingRefName(leavingRef)}
          focusEditMessage={focusEdit}
          onEditMessageFocused={() => setFocusEdit(false)}
        />
      ) : current && r.wip ? (
        <>
        {aiAnswers.changesReview}
        <ChangesPanel
          status={current}
          queue={r.queueView}
          view={view}
          onView={r.setView}
          platform={platform}
          openFile={opened && isWorkingSide(opened.side) ? { side: opened.side, path: opened.file.path } : null}
          onOpen={(file, side, opener, line) => r.openFile(file, side, opener, r.listOrder(side), line)}
          onStage={(paths) => void queue.stage(paths)}
          onUnstage={(paths) => void queue.unstage(paths)}
          onDiscard={(paths) => void queue.discard(paths)}
          onStageAll={() => void queue.stageAll()}
          onUnstageAll={() => void queue.unstageAll()}
          onMenu={r.openMenu}
          chords={chords}
          banner={r.banner}
          focusReturnId={r.graphFocusId}
          compose={compose}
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
              avatars={r.graph.avatars}
              ai={{ writer: session.messageWriter, identity: r.ai, run: r.aiRun, cancel: session.aiRunner.cancel, repository: r.label, motion: !reducedMotion }}
            />
          }
        />
        </>
      ) : (
        <div className="vorn-empty-centre">{current ? REPO_TEXTS.noCommit : ''}</div>
      )}
    </>
  );
}
