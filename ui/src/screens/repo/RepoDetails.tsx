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
import type { RepoViewProps } from './props';
import type { RepoTab } from './useRepoTab';
import type { RepoGraph } from './useRepoGraph';
import type { RepoFiles } from './useRepoFiles';
import type { RepoControls } from './useRepoControls';
import { useRepoAnswers } from './useRepoAnswers';
import { REPO_TEXTS } from '../../model/repo/texts';

const NO_NOTES: never[] = [];

export function RepoDetails({ p, t, g, f, c, chords }: { p: RepoViewProps; t: RepoTab; g: RepoGraph; f: RepoFiles; c: RepoControls; chords: { stageAll: string; unstageAll: string } }) {
  const { session, platform, path } = p;
  const { searchView, repoSearch, selection, picked, stashEntry } = g;
  const { opened, view } = f;
  const { current } = t;
  const { queue, runner } = session;
  const reducedMotion = useReducedMotion();
  const searching = searchView.query !== '';
  const checkResult = useStore(session.squashCheck);
  const squashView = useStore(session.squash);
  const target = useStore(session.squashTarget);
  // A picked commit's graph row, while that row still holds it.
  const rowOf = (sha: string) => {
    const row = picked.rows.get(sha);
    const at = row === undefined ? undefined : g.graph.rowAt(row);
    return at?.sha === sha ? at : null;
  };
  const summary = (sha: string) => rowOf(sha)?.summary ?? sha.slice(0, 7);
  const lane = (sha: string) => {
    const at = rowOf(sha);
    return at === null ? null : laneColor(at.color);
  };
  const others = copyBranches(checkResult.check, t.refList);
  const files = rangeFiles(checkResult, picked.rows);
  const conflict = checkResult.files?.conflict != null;
  const editState = useStore(session.editor);
  const rewriteView = useStore(session.rewrite);
  const allEdits = useStore(session.edits);
  const identityView = useStore(session.identity);
  const aiIdentity = useStore(session.ai);
  const aiRun = useStore(session.aiRunner);
  const aiAnswers = useRepoAnswers(p, t, g, f);
  const compose = useCompose({
    session,
    status: current,
    identity: aiIdentity,
    repository: p.label,
    writing: t.queueView.busy,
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
  // The form editing a commit opens anew with the panel (the session closes it when the selection moves).
  useEffect(() => session.editor.cancel(), [session.editor]);
  const branchEdits = session.edits.entry(path, branch);
  const busy = t.runnerView.busy !== null || t.queueView.busy;
  const pendingOf = (sha: string) => {
    for (const entry of allEdits.get(path)?.values() ?? []) {
      const e = entry.edits.get(sha);
      if (e) return { edit: e, branch: entry.branch };
    }
    return null;
  };
  const details = g.commitDetails.details;
  const facts = details && details.sha === selection?.sha ? { sha: details.sha, message: details.message, authorName: details.authorName, authorEmail: details.authorEmail } : null;
  const pending = selection ? pendingOf(selection.sha) : null;
  const edit =
    facts === null || stashEntry !== null
      ? null
      : {
          state: editState,
          pending: pending?.edit ?? null,
          startReason: branch === null ? undefined : CommitEditor.reason(rewriteView.applying || busy, t.refList === null),
          saveReason: session.editor.saveReason(),
          profiles: (identityView.listing?.profiles ?? []).filter((p) => !p.missing),
          onStart: (focus: 'summary' | 'body', profile?: string | null) => void session.editor.start(facts, focus, profile),
          onChange: (fields: Parameters<typeof session.editor.change>[0]) => session.editor.change(fields),
          onSave: () => session.editor.save(facts),
          onCancel: () => session.editor.cancel(),
          onUndo: () => pending && session.edits.remove(path, pending.branch, facts.sha),
          active: p.active,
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
  const leavingRef = selection ? (g.leavingInputs.leavingRefs.get(selection.sha) ?? null) : null;
  const aiCard = g.commitDetails.details ? aiAnswers.commitCard(g.commitDetails.details) : null;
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
          stashTitles={t.stashTitles}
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
            if (side) f.openFile(file, side, opener, files.map((f) => f.file));
          }}
          onClear={() => g.setPicked(NO_PICKS)}
          onRemove={(sha) => g.setPicked((p) => filterPicked(p, (s) => s !== sha))}
          onTarget={(b) => session.squashTarget.set(b)}
          onSquash={() => void session.squash.squash()}
          onMessage={(s, b) => session.squash.onMessage(s, b)}
          onApply={(allow) => void session.squash.apply(allow)}
          onCancel={() => session.squash.cancel()}
          onDiscard={() => session.squash.discard()}
          onDismissPushed={() => session.squash.dismissPushed()}
          ai={{
            identity: t.ai,
            reason: aiUnavailable(t.ai),
            repository: p.label,
            onWrite: () => session.squash.writeMessage(),
            onRestore: () => session.squash.restore(),
            onAllow: () => void session.squash.allow(),
            onDismissAsk: () => session.squash.dismissAsk(),
            motion: !reducedMotion,
          }}
          aiSquash={{ texts: t.ai.text, reason: session.squash.aiReason(checkResult.check), onSquash: () => session.squash.squashWithAi() }}
          aiChange={{ label: entryTexts(t.ai.name).changeWithAi, reason: t.terminalReason, onOpen: (el) => g.refPanel.actions.openChange(g.picked.shas, true, el) }}
        />
      ) : selection !== null && selection.sha !== WIP_SHA ? (
        <CommitPanel
          path={p.path}
          avatars={g.graph.avatars}
          sha={selection.sha}
          details={g.commitDetails.details}
          error={g.commitDetails.error}
          refs={g.graph.rowAt(selection.index)?.sha === selection.sha ? g.graph.refsFor(selection.index) : []}
          stash={
            stashEntry && {
              entry: stashEntry,
              untracked: g.untracked.details,
              reason: c.model.controls.pop.disabled,
              onApply: () => void runner.run({ kind: 'stashApply', sha: stashEntry.sha, pop: false }, { queued: true }),
              onPop: () => void runner.run({ kind: 'stashApply', sha: stashEntry.sha, pop: true }, { queued: true }),
              onDrop: (at) => c.setDropStash({ entry: stashEntry, at }),
            }
          }
          back={searching && repoSearch.mode === 'details' ? <SearchBack count={searchView.count} onBack={() => repoSearch.setMode('list')} /> : null}
          files={{
            openPath: opened && !isWorkingSide(opened.side) && opened.side.kind === 'commit' ? opened.file.path : null,
            onOpen: (file, sha, opener) => f.openFile(file, { kind: 'commit', sha, stash: stashEntry !== null }, opener, f.commitOrder(sha)),
            onMenu: f.openMenu,
            view,
            onView: f.setView,
            folded: f.folded,
            onFolded: f.setFolded,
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
          rebase={g.rebaseView.running}
          writes={g.refPanel.writes}
          leavesWith={leavingRef === null ? null : leavingRefName(leavingRef)}
          focusEditMessage={focusEdit}
          onEditMessageFocused={() => setFocusEdit(false)}
        />
      ) : current && t.wip ? (
        <>
        {aiAnswers.changesReview}
        <ChangesPanel
          status={current}
          queue={t.queueView}
          view={view}
          onView={f.setView}
          platform={platform}
          openFile={opened && isWorkingSide(opened.side) ? { side: opened.side, path: opened.file.path } : null}
          onOpen={(file, side, opener, line) => f.openFile(file, side, opener, f.listOrder(side), line)}
          onStage={(paths) => void queue.stage(paths)}
          onUnstage={(paths) => void queue.unstage(paths)}
          onDiscard={(paths) => void queue.discard(paths)}
          onStageAll={() => void queue.stageAll()}
          onUnstageAll={() => void queue.unstageAll()}
          onMenu={f.openMenu}
          chords={chords}
          banner={c.banner}
          focusReturnId={g.graphFocusId}
          compose={compose}
          commitForm={
            <CommitForm
              refs={t.refList}
              path={p.path}
              status={current}
              drafts={session.drafts}
              flow={session.flow}
              hooks={session.hooks}
              hookList={t.hookList}
              busy={t.queueView.busy}
              focusSummary={c.focusSummary}
              active={p.active}
              identity={session.identity}
              avatars={g.graph.avatars}
              ai={{ writer: session.messageWriter, identity: t.ai, run: t.aiRun, cancel: session.aiRunner.cancel, repository: p.label, motion: !reducedMotion }}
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
