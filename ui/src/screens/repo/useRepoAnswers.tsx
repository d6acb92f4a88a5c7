// The tab's AI explanations and reviews as the details column shows them: the selected
// commit's "What this changed" card with its review and file notes, the branch card, and
// the review of the working changes; and a menu's request handed to the right one.

import { useState, type ReactNode } from 'react';
import type { CodeReview } from '../../api/aiReview';
import type { CommitDetails } from '../../api/graph';
import type { FileChange, RepoStatus } from '../../api/types';
import { useStore } from '../../lib/store';
import { branchKey, changesKeyOf, type AiAsk } from '../../model/ai/asks';
import { aiUnavailable } from '../../model/ai/identity';
import { useAiAnswer, type PendingAsk } from '../../model/ai/useAiAnswer';
import { WIP_SHA } from '../../model/details/detailsStore';
import { explainPrompt } from '../../model/terminal/prompts';
import { BranchCard, ExplainCard, ReviewPanel, reviewedText, type ConsentAsk, type ReviewFinding } from '../../details/AiCards';
import type { RepoViewProps } from './props';
import type { RepoTab } from './useRepoTab';
import type { RepoGraph } from './useRepoGraph';
import type { RepoFiles } from './useRepoFiles';

const hasChanges = (s: RepoStatus | null) => s !== null && s.staged.length + s.unstaged.length > 0;
const modified = (path: string): FileChange => ({ path, oldPath: null, status: 'modified' });

export function useRepoAnswers(p: RepoViewProps, tab: RepoTab, g: RepoGraph, tabFiles: RepoFiles) {
  const { session, path } = p;
  const { ai, current } = tab;
  const { selection } = g;
  const answers = session.answers;
  const sources = session.answerSources;
  const access = session.aiAccess;
  const runner = useStore(session.aiRunner);
  const allowed = ai.off || tab.aiAllowed.includes(ai.provider);
  const pending = useStore(answers.pending);
  const panel = useStore(answers.branch);
  const generation = useStore(answers.generation);
  const shownChanges = useStore(answers.changesShown);
  const minute = tab.minute;
  // The review sections the user or a menu opened, by key: they stay while idle so their button can take the focus.
  const [opened, setOpened] = useState<ReadonlySet<string>>(() => new Set());
  const keepOpen = (key: string | null) => key !== null && !opened.has(key) && setOpened((o) => new Set(o).add(key));
  const t = ai.text;
  const blocked = aiUnavailable(ai) ?? (runner.running !== null ? t.answering : null);
  const selected = selection?.sha ?? null;

  const consent = (onAllow: () => void): ConsentAsk | null => (allowed ? null : { repository: p.label, provider: ai.provider, login: ai.login, onAllow });
  const allowFirst = () => access.allow();
  const pendingFor = (match: (ask: AiAsk) => boolean): PendingAsk | null =>
    pending !== null && match(pending.ask) ? { seq: pending.seq, onHandled: () => answers.handled(pending.seq) } : null;

  // ---- The selected commit ----
  const commitSha = selected !== null && selected !== WIP_SHA && g.stashEntry === null ? selected : null;
  const explain = useAiAnswer(answers.explain, {
    path,
    key: commitSha,
    allowed,
    lookup: sources.explain.lookup,
    fetch: sources.explain.fetch,
    cancelOnKeyChange: false,
  });
  const review = useAiAnswer(answers.review, {
    path,
    key: commitSha,
    allowed,
    lookup: sources.review.lookup,
    fetch: sources.review.fetch,
    cancelOnKeyChange: false,
  });
  const notes = new Map((explain.phase === 'answered' && explain.answer ? explain.answer.files : []).map((f) => [f.path, f.note]));
  const commitCard = (d: CommitDetails): ReactNode => {
    if (d.sha !== commitSha) return null;
    const files = d.files;
    const open = (f: ReviewFinding, el: HTMLElement) => {
      const file = files.find((x) => x.path === f.path);
      if (file) tabFiles.openFile(file, { kind: 'commit', sha: d.sha }, el, tabFiles.commitOrder(d.sha), f.line ?? undefined);
    };
    const explainPending = pendingFor((a) => a.target === 'commit' && a.sha === d.sha && a.job === 'explain');
    const reviewPending = pendingFor((a) => a.target === 'commit' && a.sha === d.sha && a.job === 'review');
    if (reviewPending !== null) keepOpen(`commit\0${d.sha}`);
    const gate = { ready: ai.ready, off: ai.off, allowed, allow: allowFirst };
    return (
      <>
        <ExplainCard
          explain={explain}
          texts={t}
          reading={d.filesTruncated ? t.readingCommitMore(files.length) : t.readingCommit(files.length)}
          consent={consent(() => explain.ask(allowFirst))}
          blocked={explain.phase === 'running' ? null : blocked}
          onAsk={() => explain.ask()}
          onCancel={session.aiRunner.cancel}
          onReview={() => review.ask()}
          onFollowUp={() => tab.drawer.prompt(explainPrompt(d.sha), gate)}
          pending={explainPending}
        />
        {(review.phase !== 'idle' || reviewPending !== null || opened.has(`commit\0${d.sha}`)) && (
          <ReviewPanel
            review={review}
            texts={t}
            files={files.length}
            onAsk={() => review.ask()}
            onAskAgain={() => review.askAgain()}
            onCancel={session.aiRunner.cancel}
            onOpenFinding={open}
            canOpen={(f) => files.some((x) => x.path === f.path)}
            consent={consent(() => review.ask(allowFirst))}
            blocked={review.phase === 'running' ? null : blocked}
            title={t.reviewHeading}
            pending={reviewPending}
          />
        )}
      </>
    );
  };

  // ---- The branch card ----
  const refs = tab.refList;
  // A full ref name's commit, or a full SHA itself (a detached base).
  const tipOf = (ref: string) =>
    refs?.local.find((b) => `refs/heads/${b.name}` === ref)?.target ?? refs?.remote.find((b) => `refs/remotes/${b.remote}/${b.name}` === ref)?.target ?? (/^[0-9a-f]{40,64}$/.test(ref) ? ref : null);
  const key = panel === null ? null : branchKey(panel, tipOf(panel.branch), tipOf(panel.base));
  const branchExplain = useAiAnswer(answers.explainBranch, {
    path,
    key,
    allowed,
    lookup: () => sources.explainBranch.lookup(panel!.branch, panel!.base),
    fetch: () => sources.explainBranch.fetch(panel!.branch, panel!.base),
    cancelOnKeyChange: true,
  });
  const branchReview = useAiAnswer(answers.branchReview, {
    path,
    key,
    allowed,
    lookup: () => sources.branchReview.lookup(panel!.branch, panel!.base),
    fetch: (_k, fresh) => sources.branchReview.fetch(panel!.branch, panel!.base, fresh),
    cancelOnKeyChange: true,
  });
  let branchCard: ReactNode = null;
  if (panel !== null) {
    const mine = (a: AiAsk, job: 'explain' | 'review') => a.target === 'branch' && a.branch === panel.branch && a.base === panel.base && a.job === job;
    const reviewPending = pendingFor((a) => mine(a, 'review'));
    if (reviewPending !== null) keepOpen(`branch\0${key}`);
    const answer = branchReview.answer;
    const openBranchFinding = (f: ReviewFinding, el: HTMLElement) => {
      const range = answer?.range;
      if (!range) return;
      const side = { kind: 'range' as const, commits: [{ sha: range.tip, summary: panel.label, touches: true }], layout: { kind: 'row' as const }, touching: 1, applies: true, from: range.mergeBase, to: range.tip };
      tabFiles.openFile(modified(f.path), side, el, [modified(f.path)], f.line ?? undefined);
    };
    branchCard = (
      <BranchCard
        branch={panel.label}
        base={panel.baseLabel}
        texts={t}
        onClose={() => {
          if (runner.running !== null && (branchExplain.phase === 'running' || branchReview.phase === 'running')) session.aiRunner.cancel();
          answers.branch.set(null);
        }}
        explain={{
          explain: { ...branchExplain, answer: branchExplain.answer?.explanation ?? null },
          consent: consent(() => branchExplain.ask(allowFirst)),
          blocked: branchExplain.phase === 'running' ? null : blocked,
          onAsk: () => branchExplain.ask(),
          onCancel: session.aiRunner.cancel,
          onReview: () => branchReview.ask(),
          pending: pendingFor((a) => mine(a, 'explain')),
        }}
        review={
          (branchReview.phase !== 'idle' || reviewPending !== null || opened.has(`branch\0${key}`)) && (
            <ReviewPanel
              review={branchReview}
              texts={t}
              files={null}
              onAsk={() => branchReview.ask()}
              onAskAgain={() => branchReview.askAgain()}
              onCancel={session.aiRunner.cancel}
              onOpenFinding={openBranchFinding}
              canOpen={() => answer?.range != null}
              consent={consent(() => branchReview.ask(allowFirst))}
              blocked={branchReview.phase === 'running' ? null : blocked}
              title={t.reviewHeading}
              pending={reviewPending}
            />
          )
        }
      />
    );
  }

  // ---- The working changes ----
  // Each time the tree goes clean, the next changes get a new review key (the session counts
  // them); a menu's request keeps its review shown (the session's answers mark it).
  const dirty = hasChanges(current);
  const changesKey = dirty ? changesKeyOf(generation) : null;
  const changes = useAiAnswer<CodeReview>(answers.changesReview, {
    path,
    key: changesKey,
    allowed,
    lookup: null,
    fetch: (_k, fresh) => sources.changesReview.fetch(fresh),
    cancelOnKeyChange: true,
  });
  const changesPending = pendingFor((a) => a.target === 'changes');
  let changesReview: ReactNode = null;
  if (changesKey !== null && current !== null && (changes.phase !== 'idle' || changesPending !== null || shownChanges === changesKey)) {
    const paths = new Set([...current.staged, ...current.unstaged].map((f) => f.path));
    const openChange = (f: ReviewFinding, el: HTMLElement) => {
      const unstaged = current.unstaged.find((x) => x.path === f.path);
      const staged = current.staged.find((x) => x.path === f.path);
      const side = unstaged ? 'unstaged' : 'staged';
      const file = unstaged ?? staged;
      if (file) tabFiles.openFile(file, side, el, tabFiles.listOrder(side), f.line ?? undefined);
    };
    changesReview = (
      <div className="vorn-changes-review">
        <ReviewPanel
          review={changes}
          texts={t}
          files={paths.size}
          onAsk={() => changes.ask()}
          onAskAgain={() => changes.askAgain()}
          onCancel={session.aiRunner.cancel}
          onOpenFinding={openChange}
          canOpen={(f) => paths.has(f.path)}
          consent={consent(() => changes.ask(allowFirst))}
          blocked={changes.phase === 'running' ? null : blocked}
          title={t.reviewChangesTitle}
          subtitle={reviewedText(t, changes.answeredAt, Math.max(minute, Date.now()))}
          pending={changesPending}
        />
      </div>
    );
  }

  return { commitCard, notes, branchCard, changesReview };
}
