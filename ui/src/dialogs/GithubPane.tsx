// The GitHub view of the repository dialog: the account's repositories, filtered by owner
// and query, each row showing its clone; the single sign-on panel above the list, the help
// under a clone SSO refused, and the footer that says where a clone goes.

import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import type { GithubRepo } from '../api/github';
import type { RepoSummary } from '../api/library';
import { errorSentence, toApiError, type SsoFacts } from '../lib/error';
import { revealScroll, visibleRange } from '../lib/geometry';
import { displayPath } from '../lib/paths';
import { Spinner } from '../kit/Spinner';
import { WithCode } from '../kit/SmallViews';
import { EASE_OUT, glow } from '../kit/motion';
import { useFadingOut, useLingering } from '../kit/fading';
import { relativeTime, useMinuteClock } from '../kit/time';
import { openLinkLogged } from '../model/app/desktop';
import { isComposing } from '../model/app/dispatcher';
import { ownerColour, ownerColourClass } from '../model/app/libraryViews';
import { clonePath, cloneName, failureText, jobForUrl, overallPercent, progressText, type CloneJob, type CloneJobMap } from '../model/dialogs/cloneJobs';
import {
  LEAVE_MS,
  RevealSchedule,
  ROW_FIX_LABELS,
  failedText,
  filterPlaceholder,
  filterRepos,
  fullFailure,
  listMotion,
  otherOwnerMatches,
  ownersOf,
  repoKey,
  rowSide,
  statusLine,
  urlKey,
  type GithubLoader,
  type ListMotion,
  type ListState,
  type RowFix,
} from '../model/dialogs/githubList';
import { GITHUB_TEXTS as G, ssoHelp, ssoPanel, type SsoButton, REPO_DIALOG_TEXTS as T } from '../model/dialogs/texts';
import { cloneDestination, isNameError, openRepository } from '../model/dialogs/repoDialog';
import { Footer, Primary, TypedParent, useShake, type CloneParent, type RepoDialogProps } from './DialogParts';

const ROW = 46;
/** The status line's old text fades out this long; the SSO panel closes this long. */
const STATUS_FADE_MS = 200;
const SSO_CLOSE_MS = 280;
const OVERSCAN = 8;
const HELP_GUESS = 120;

export interface GithubPaneProps extends RepoDialogProps {
  loader: GithubLoader;
  list: ListState;
  owner: string;
  login: string | null;
  profile: string | null;
  jobs: CloneJobMap;
  parent: CloneParent;
  query: string;
  setQuery: (q: string) => void;
  active: string | null;
  setActive: (url: string | null) => void;
  onOwner: (owner: string) => void;
  opened: (repo: RepoSummary) => void;
  groupSelect: ReactNode;
}

const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
const isActiveJob = (j: CloneJob | null) => j !== null && (j.state.kind === 'queued' || j.state.kind === 'running');
const ssoOf = (j: CloneJob | null): SsoFacts | null =>
  j?.state.kind === 'failed' && j.state.error.kind === 'ssoBlocked' && j.state.error.sso ? (j.state.error.sso as SsoFacts) : null;

export function GithubPane(props: GithubPaneProps) {
  const { list, loader, jobs, home, platform, owner, query, clones, api } = props;
  const now = useMinuteClock();
  const time = (s: number) => relativeTime(s, now);
  const { owners } = ownersOf(list.repos, props.login, list.hiddenOrgs);
  const shown = filterRepos(list.repos, owner, query);
  const activeRepo = shown.find((r) => props.active !== null && repoKey(r) === props.active.toLowerCase()) ?? shown[0] ?? null;
  const [edits, setEdits] = useState<Record<string, string>>({});
  const [needFolder, setNeedFolder] = useState(false);
  const [openFailure, setOpenFailure] = useState<{ path: string; text: string } | null>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const githubJobs = [...jobs.values()].filter((j) => j.source === 'github');

  useEffect(() => filterRef.current?.focus(), []);

  const dest = cloneDestination(props.parent.picked, null, props.lastCloneParent, props.parent.lastExists, home);
  const jobOf = (r: GithubRepo) => jobForUrl(jobs, r.cloneUrl);
  const libraryPath = (r: GithubRepo) => props.clonePaths.get(urlKey(r.cloneUrl)) ?? null;
  const nameFor = (r: GithubRepo) => {
    const edit = edits[repoKey(r)];
    return edit !== undefined && edit.trim() !== '' ? edit : (cloneName(r.cloneUrl) ?? '');
  };

  const openPath = (path: string) => {
    openRepository(api, path).then(props.opened, (e) => setOpenFailure({ path, text: errorSentence(toApiError(e).kind) }));
  };
  const openJob = (job: CloneJob) => {
    clones.open(job.id).then(props.opened, (e) => setOpenFailure({ path: job.state.kind === 'done' ? job.state.repo.path : '', text: errorSentence(toApiError(e).kind) }));
  };

  const cloneRepo = (r: GithubRepo, name?: string) => {
    const job = jobOf(r);
    if (isActiveJob(job)) return;
    if (job?.state.kind === 'done') return openJob(job);
    if (!dest) {
      setNeedFolder(true);
      return;
    }
    const as = (name ?? nameFor(r)).trim();
    if (as === '') return;
    for (const j of jobs.values()) if (j.state.kind === 'failed' && urlKey(j.req.url) === urlKey(r.cloneUrl)) clones.dismiss(j.id);
    clones.start({ url: r.cloneUrl, parent: dest, name: as, profile: props.profile }, 'github', props.group);
    setOpenFailure(null);
  };

  /** Enter on a row: open a finished clone, wait for a running one, open the library copy, else clone. */
  const enter = (r: GithubRepo) => {
    const job = jobOf(r);
    if (isActiveJob(job)) return;
    if (job?.state.kind === 'done') return openJob(job);
    const path = libraryPath(r);
    if (path !== null && job === null) return openPath(path);
    cloneRepo(r);
  };

  const fix = (job: CloneJob, kind: RowFix) => {
    if (kind === 'retry') clones.retry(job.id);
    else if (kind === 'signIn') loader.signIn();
    else if (kind === 'rename') {
      setEdits((e) => ({ ...e, [job.req.url.toLowerCase()]: job.req.name }));
      props.setActive(job.req.url);
      clones.dismiss(job.id);
      nameField.current?.focus();
    } else {
      void props.parent.pick().then((folder) => {
        if (!folder) return;
        clones.dismiss(job.id);
        clones.start({ ...job.req, parent: folder }, 'github', job.group);
      });
    }
  };

  const ssoAction = (b: SsoButton) => {
    if (b.url) openLinkLogged(api, b.url);
    else if (b.action === 'signInKeeping') void loader.signInKeeping();
  };

  const activeJob = activeRepo ? jobOf(activeRepo) : null;
  const status = statusLine(list, githubJobs, time);
  const footer = !activeRepo
    ? 'destination'
    : activeJob?.state.kind === 'done'
      ? 'finished'
      : libraryPath(activeRepo) !== null
        ? 'alreadyCloned'
        : 'destination';
  const failure = activeJob ? failureText(activeJob, home, platform) : null;
  const nameError = activeJob?.state.kind === 'failed' && isNameError(activeJob.state.error.kind);
  const shake = useShake(nameError);
  const shownPath = footer === 'alreadyCloned' && activeRepo ? libraryPath(activeRepo) : footer === 'finished' && activeJob?.state.kind === 'done' ? activeJob.state.repo.path : null;
  const alert = failure
    ? { text: failure.text, ...(failure.suggestion && activeRepo ? { fix: { label: T.labelUseName(failure.suggestion), run: () => (setEdits((e) => ({ ...e, [repoKey(activeRepo)]: failure.suggestion! })), cloneRepo(activeRepo, failure.suggestion!)) } } : {}) }
    : openFailure && (openFailure.path === shownPath || openFailure.path === '')
      ? { text: openFailure.text }
      : needFolder && !dest
        ? { text: T.chooseFolderFirst }
        : null;

  const busyPrimary = !activeRepo || isActiveJob(activeJob);
  const primary = () => {
    if (!activeRepo) return;
    if (footer === 'finished' && activeJob) openJob(activeJob);
    else if (footer === 'alreadyCloned') openPath(libraryPath(activeRepo)!);
    else cloneRepo(activeRepo);
  };

  // The panel keeps showing the organisations it last named while it closes.
  const sso = useLingering(
    list.hiddenOrgs.length > 0 ? { orgs: list.hiddenOrgs, credential: list.credential ?? 'credentialManager', checking: list.checking, failedCheck: list.still } : null,
    SSO_CLOSE_MS,
    reducedMotion(),
  );
  const panes = paneFor(list, props.login, loader);
  return (
    <>
      <section className="vorn-repo-pane vorn-github-pane">
        {panes ?? (
          <>
            <input
              ref={filterRef}
              className="vorn-input"
              role="combobox"
              aria-expanded="true"
              aria-controls="vorn-github-list"
              aria-activedescendant={activeRepo ? `gh-${repoKey(activeRepo)}` : undefined}
              aria-label={filterPlaceholder(list, owner, owners)}
              placeholder={filterPlaceholder(list, owner, owners)}
              value={query}
              spellCheck={false}
              onChange={(e) => props.setQuery(e.target.value)}
              onKeyDown={(e) => onFilterKey(e, shown, activeRepo, props.setActive, enter)}
            />
            {status && <StatusRow line={status} onRetry={loader.reload} />}
            {sso.value && <SsoPanelView facts={sso.value} closing={sso.closing} onCheck={loader.reload} onAction={ssoAction} />}
            {loader.keepingSignIn() && (
              <div className="vorn-card" role="status">
                <span>{G.signingIn}</span>
                <button type="button" className="vorn-button vorn-push" onClick={loader.cancelSignIn}>
                  {G.cancel}
                </button>
              </div>
            )}
            <RepoList
              {...props}
              shown={shown}
              activeRepo={activeRepo}
              time={time}
              jobOf={jobOf}
              libraryPath={libraryPath}
              onClone={cloneRepo}
              onOpenJob={openJob}
              onFix={fix}
              onSso={ssoAction}
            />
          </>
        )}
      </section>
      <Footer alert={alert}>
        {props.parent.typing ? (
          <TypedParent parent={props.parent} api={props.api} home={home} platform={platform} />
        ) : footer === 'finished' && activeJob ? (
          <>
            <span>{T.isCloned(activeJob.req.name)}</span>
            <button type="button" className="vorn-button vorn-push" onClick={() => clones.dismissDone(activeJob.id)}>
              {T.keepCloning}
            </button>
            <Primary label={T.open} busy={false} hint focusFirst run={primary} />
          </>
        ) : footer === 'alreadyCloned' && activeRepo ? (
          <>
            <span aria-hidden="true">✓</span>
            <span>{T.alreadyClonedIn}</span>
            <span className="font-mono vorn-dest">{displayPath(libraryPath(activeRepo)!, home, platform)}</span>
            <span className="vorn-push" />
            <Primary label={T.open} busy={false} hint run={primary} />
          </>
        ) : (
          <>
            <span>{T.cloneInto}</span>
            <button type="button" className="vorn-button vorn-dest font-mono" aria-label={T.changeFolder} title={dest ?? undefined} onClick={() => void props.parent.pick()}>
              <bdi dir="ltr">{dest ? displayPath(dest, home, platform) : T.choose}</bdi>
            </button>
            <input
              ref={nameField}
              className={`vorn-input vorn-name-field font-mono ${nameError ? 'vorn-field-error' : ''} ${shake}`}
              aria-label={T.folderName}
              aria-invalid={nameError || undefined}
              value={activeRepo ? (edits[repoKey(activeRepo)] ?? '') : ''}
              placeholder={activeRepo ? (cloneName(activeRepo.cloneUrl) ?? '') : ''}
              spellCheck={false}
              disabled={!activeRepo}
              onChange={(e) => activeRepo && setEdits((x) => ({ ...x, [repoKey(activeRepo)]: e.target.value }))}
              onKeyDown={(e) => {
                if (e.key !== 'Enter' || isComposing(e.nativeEvent)) return;
                e.preventDefault();
                e.stopPropagation();
                if (!nameError && !busyPrimary && activeRepo) cloneRepo(activeRepo);
              }}
            />
            {props.groupSelect}
            <span className="vorn-push" />
            <Primary label={T.clone} busy={busyPrimary} hint run={primary} />
          </>
        )}
      </Footer>
    </>
  );
}

function onFilterKey(e: KeyboardEvent, shown: GithubRepo[], active: GithubRepo | null, setActive: (url: string) => void, enter: (r: GithubRepo) => void) {
  if (e.altKey || e.ctrlKey || e.metaKey || isComposing(e.nativeEvent)) return;
  const at = active ? shown.indexOf(active) : -1;
  const to = e.key === 'ArrowDown' ? at + 1 : e.key === 'ArrowUp' ? at - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? shown.length - 1 : null;
  if (to !== null) {
    e.preventDefault();
    const r = shown[Math.max(0, Math.min(shown.length - 1, to))];
    if (r) setActive(r.cloneUrl);
    return;
  }
  if (e.key === 'Enter' && active) {
    e.preventDefault();
    enter(active);
  }
}

/** The panes that stand in for the list: signed out, signing in, failed. */
function paneFor(list: ListState, login: string | null, loader: GithubLoader): ReactNode | null {
  if (list.status === 'signedOut') {
    return list.canSignIn ? (
      <div className="vorn-github-note">
        <p className="font-semibold">{G.signInTitle}</p>
        <p className="text-muted-foreground">{G.signInNote(login)}</p>
        <button type="button" className="vorn-button vorn-button-primary" onClick={loader.signIn}>
          {G.signInWithGit}
        </button>
      </div>
    ) : (
      <div className="vorn-github-note">
        <p>
          <WithCode text={G.noSignIn} />
        </p>
      </div>
    );
  }
  if (list.status === 'signingIn') {
    return (
      <div className="vorn-github-note" role="status">
        <Spinner size={16} />
        <p className="font-semibold">{G.signingIn}</p>
        <p className="text-muted-foreground">{G.signingInNote}</p>
        <FocusedButton label={G.cancel} run={loader.cancelSignIn} />
      </div>
    );
  }
  if (list.status === 'failed') {
    return (
      <div className="vorn-github-note">
        <p className="font-semibold">{G.failedTitle}</p>
        <p role="alert" className="vorn-negative">
          <WithCode text={failedText(list.error)} />
        </p>
        <button type="button" className="vorn-button" onClick={loader.reload}>
          {G.retry}
        </button>
      </div>
    );
  }
  return null;
}

function FocusedButton({ label, run }: { label: string; run: () => void }) {
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <button ref={ref} type="button" className="vorn-button" onClick={run}>
      {label}
    </button>
  );
}

function StatusRow({ line, onRetry }: { line: NonNullable<ReturnType<typeof statusLine>>; onRetry: () => void }) {
  const old = useFadingOut(line.kind, line.text, STATUS_FADE_MS, reducedMotion());
  return (
    <div className="vorn-github-status" data-status={line.kind}>
      {line.spinner && <Spinner size={12} />}
      <span className="vorn-status-texts">
        {old !== null && (
          <span className="vorn-status-old" aria-hidden="true">
            {old}
          </span>
        )}
        <span key={line.kind} className="vorn-fade-in" role="status">
          {line.text}
        </span>
      </span>
      {line.retry && (
        <button type="button" className="vorn-link" onClick={onRetry}>
          {G.retry}
        </button>
      )}
    </div>
  );
}

function SsoPanelView({ facts, closing, onCheck, onAction }: { facts: Parameters<typeof ssoPanel>[0]; closing: boolean; onCheck: () => void; onAction: (b: SsoButton) => void }) {
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);
  useEffect(() => {
    if (copied === null) return;
    const t = setTimeout(() => setCopied(null), 1200);
    return () => clearTimeout(t);
  }, [copied]);
  const panel = ssoPanel(facts);
  const checking = facts.checking;
  const copy = (text: string) => {
    void navigator.clipboard?.writeText(text).then(() => setCopied(text), () => undefined);
  };
  return (
    <div className={`vorn-sso-panel${closing ? ' vorn-sso-closing' : ''}`} role="region" aria-label={panel.title} inert={closing}>
      <p className="font-semibold">{panel.title}</p>
      <p className="text-muted-foreground">{panel.line}</p>
      <div className="vorn-row-gap">
        <button type="button" className="vorn-button" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? G.hideSteps : G.howToFix}
        </button>
        <button type="button" className="vorn-button" disabled={checking} onClick={onCheck}>
          {checking ? G.checkingShort : G.checkAgain}
        </button>
      </div>
      {open && (
        <ol className="vorn-sso-steps">
          {panel.steps.map((s, i) => (
            <li key={s.title}>
              <span className="text-muted-foreground">{G.step(i + 1)}</span>
              <p className="font-semibold">{s.title}</p>
              <div className="vorn-row-gap">
                {s.buttons.map((b) => (
                  <button key={b.label} type="button" className="vorn-button vorn-button-small" onClick={() => onAction(b)}>
                    {b.label}
                  </button>
                ))}
              </div>
              {s.command && (
                <div className="vorn-row-gap">
                  <code className="font-mono">{s.command}</code>
                  <button type="button" className="vorn-button vorn-button-small" onClick={() => copy(s.command!)}>
                    {copied === s.command ? G.copied : G.copy}
                  </button>
                </div>
              )}
              <p className="text-muted-foreground">{s.hint}</p>
            </li>
          ))}
          <li className="vorn-row-gap">
            <span>{panel.footer}</span>
            <button type="button" className="vorn-button vorn-button-small" disabled={checking} onClick={onCheck}>
              {checking ? G.checkingShort : G.checkAgain}
            </button>
          </li>
        </ol>
      )}
    </div>
  );
}

interface RepoListProps extends GithubPaneProps {
  shown: GithubRepo[];
  activeRepo: GithubRepo | null;
  time: (s: number) => string;
  jobOf: (r: GithubRepo) => CloneJob | null;
  libraryPath: (r: GithubRepo) => string | null;
  onClone: (r: GithubRepo) => void;
  onOpenJob: (j: CloneJob) => void;
  onFix: (j: CloneJob, kind: RowFix) => void;
  onSso: (b: SsoButton) => void;
}

function RepoList(p: RepoListProps) {
  const { list, shown, query, owner } = p;
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(400);
  const [helpHeights, setHelpHeights] = useState<Record<number, number>>({});
  const onHelpHeight = useCallback((i: number, h: number) => setHelpHeights((x) => (x[i] === h ? x : { ...x, [i]: h })), []);
  const reveal = useRef(new RevealSchedule());
  const revealAt = useRef(new Map<string, number>());
  const [pill, setPill] = useState(0);
  const lastNonce = useRef(list.nonce);
  const settled = useRef(false);
  const sawActive = useRef(new Set<number>()).current;
  for (const j of p.jobs.values()) if (isActiveJob(j)) sawActive.add(j.id);

  // A complete list replacing the shown one: kept rows glide, rows that left fade out in
  // place, and the first visible repository keeps its place on screen.
  const keys = shown.map(repoKey);
  const committed = useRef({ keys, repos: new Map(shown.map((r) => [repoKey(r), r])) });
  const [motionNonce, setMotionNonce] = useState(list.nonce);
  const [motion, setMotion] = useState<(ListMotion & { before: readonly string[]; ghosts: { repo: GithubRepo; index: number }[] }) | null>(null);
  if (list.nonce !== motionNonce) {
    setMotionNonce(list.nonce);
    const before = committed.current.keys;
    const m = listMotion(before, keys, { added: list.added, firstVisible: Math.floor(scrollTop / ROW), atTop: scrollTop <= ROW, reduced: reducedMotion() });
    const ghosts = m.leaving.flatMap((l) => {
      const repo = committed.current.repos.get(l.key);
      return repo ? [{ repo, index: l.index }] : [];
    });
    setMotion({ ...m, before, ghosts });
  }
  useLayoutEffect(() => {
    committed.current = { keys, repos: new Map(shown.map((r) => [repoKey(r), r])) };
  });
  useLayoutEffect(() => {
    if (!motion) return;
    const el = scroller.current;
    if (el && motion.scrollRows !== 0) {
      el.scrollTop += motion.scrollRows * ROW;
      setScrollTop(el.scrollTop);
    }
    if (el && motion.glideMs > 0) {
      const oldAt = new Map(motion.before.map((k, i) => [k, i]));
      const newAt = new Map(keys.map((k, i) => [k, i]));
      for (const row of el.querySelectorAll<HTMLElement>('.vorn-gh-row[data-key]')) {
        const k = row.dataset.key!;
        const from = oldAt.get(k);
        const to = newAt.get(k);
        if (from === undefined || to === undefined || motion.jumps.has(k)) continue;
        // From where it was on screen to where it is now; the scroll moved with the anchor.
        const dy = (from - to + motion.scrollRows) * ROW;
        if (dy !== 0) row.animate?.([{ transform: `translateY(${dy}px)` }, { transform: 'none' }], { duration: motion.glideMs, easing: EASE_OUT });
      }
    }
    const t = setTimeout(() => setMotion(null), Math.max(motion.glideMs, motion.ghosts.length > 0 ? LEAVE_MS : 0));
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- plays each motion once, over the rows of the render that made it
  }, [motion]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    setViewport(el.clientHeight || 400);
    if (typeof ResizeObserver !== 'function') return;
    const ro = new ResizeObserver(() => setViewport(el.clientHeight || 400));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // A saved list shows at once: its rows count as revealed.
  if (!settled.current && list.status === 'refreshing' && list.repos.length > 0) {
    settled.current = true;
    reveal.current.settle(list.repos.map(repoKey));
  }

  // A complete list with added rows: at the top they slide in; scrolled down, a pill offers them.
  useEffect(() => {
    if (list.nonce === lastNonce.current) return;
    lastNonce.current = list.nonce;
    if (list.added.length === 0) return;
    if ((scroller.current?.scrollTop ?? 0) > ROW) setPill(list.added.length);
    else glowAdded(scroller.current, list.added);
  }, [list.nonce, list.added]);

  // The active row stays in view when it, the query or the owner changes.
  const activeIndex = p.activeRepo ? shown.indexOf(p.activeRepo) : -1;
  useEffect(() => {
    const el = scroller.current;
    if (!el || activeIndex < 0) return;
    const to = revealScroll({ rowHeight: ROW, count: shown.length, viewport: el.clientHeight || viewport }, el.scrollTop, activeIndex);
    if (to !== null) el.scrollTop = to;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the active row, the query and the owner, not rows that load or a resize, which would pull the list back
  }, [activeIndex, query, owner]);

  // Help blocks under clones SSO refused, with the rows below moved down by their height.
  const helps = new Map<number, SsoFacts>();
  shown.forEach((r, i) => {
    const sso = ssoOf(p.jobOf(r));
    if (sso) helps.set(i, sso);
  });
  const topOf = (i: number) => {
    let extra = 0;
    for (const at of helps.keys()) if (at < i) extra += helpHeights[at] ?? HELP_GUESS;
    return i * ROW + extra;
  };
  const extraTotal = [...helps.keys()].reduce((n, at) => n + (helpHeights[at] ?? HELP_GUESS), 0);

  if (list.status === 'loading') {
    return (
      <div className="vorn-github-list" aria-busy="true">
        {Array.from({ length: 9 }, (_, i) => (
          <div key={i} className="vorn-gh-row vorn-shimmer" style={{ top: i * ROW }} />
        ))}
      </div>
    );
  }

  if (shown.length === 0) {
    const others = otherOwnerMatches(list.repos, owner, query);
    return (
      <div className="vorn-github-empty">
        <p>{query.trim() === '' ? G.noRepos : owner === '' ? G.nothingMatches(query.trim()) : G.nothingInOwner(owner, query.trim())}</p>
        {others && (
          <>
            <p className="text-muted-foreground">{others.text}</p>
            <button type="button" className="vorn-button" onClick={() => p.onOwner('')}>
              {G.showAll}
            </button>
          </>
        )}
      </div>
    );
  }

  const range = visibleRange({ rowHeight: ROW, count: shown.length, viewport }, scrollTop, OVERSCAN + helps.size * 3);
  const drawn = range ? shown.slice(range.first, range.last + 1) : [];
  const reduced = reducedMotion();
  const fresh = reveal.current.reveal(drawn.map(repoKey), reduced);
  const nowMs = performance.now();
  for (const [k, d] of fresh) revealAt.current.set(k, nowMs + d);

  return (
    <div
      ref={scroller}
      id="vorn-github-list"
      className="vorn-github-list"
      role="listbox"
      aria-label={G.github}
      onScroll={(e) => {
        const top = e.currentTarget.scrollTop;
        setScrollTop(top);
        if (top <= ROW) setPill(0);
      }}
    >
      {pill > 0 && (
        <button
          type="button"
          className="vorn-new-pill"
          onClick={() => {
            scroller.current?.scrollTo({ top: 0, behavior: reduced ? 'auto' : 'smooth' });
            setPill(0);
            setTimeout(() => glowAdded(scroller.current, list.added), reduced ? 0 : 320);
          }}
        >
          {G.newPill(pill)}
        </button>
      )}
      <div className="vorn-github-rows" style={{ height: shown.length * ROW + extraTotal }}>
        {drawn.map((r, n) => {
          const i = range!.first + n;
          const key = repoKey(r);
          const job = p.jobOf(r);
          const sso = helps.get(i) ?? null;
          const delay = (revealAt.current.get(key) ?? 0) - nowMs;
          return (
            <RepoRow
              key={key}
              {...p}
              repo={r}
              job={job}
              top={topOf(i)}
              isActive={r === p.activeRepo}
              delay={delay > -200 ? Math.max(0, delay) : null}
              sso={sso}
              sawActive={sawActive}
              index={i}
              onHelpHeight={onHelpHeight}
            />
          );
        })}
        {motion?.ghosts.map(({ repo, index }) => (
          <div key={`gone-${repoKey(repo)}`} className="vorn-gh-row vorn-gh-gone" aria-hidden="true" style={{ top: index * ROW }}>
            <span className={`vorn-swatch ${ownerColourClass(ownerColour(repo.owner, p.groups))}`} />
            <div className="vorn-gh-name">
              <span className="text-muted-foreground">{repo.owner}</span>
              <span className="text-muted-foreground">/</span>
              <span className="font-semibold">{repo.fullName.slice(repo.owner.length + 1)}</span>
            </div>
          </div>
        ))}
      </div>
      {list.truncated && <p className="vorn-github-truncated text-muted-foreground">{G.truncated(list.repos.length)}</p>}
    </div>
  );
}

function glowAdded(scroller: HTMLElement | null, keys: readonly string[]): void {
  if (!scroller) return;
  for (const k of keys) {
    const row = scroller.querySelector<HTMLElement>(`[data-key="${CSS.escape(k)}"]`);
    if (row) {
      row.classList.add('vorn-slide-in');
      glow(row, row.querySelector('.vorn-swatch'));
    }
  }
}

/** A row redraws only when what it shows changes, not on every scroll of the list. */
const RepoRow = memo(function RepoRow(
  p: RepoListProps & {
    index: number;
    repo: GithubRepo;
    job: CloneJob | null;
    top: number;
    isActive: boolean;
    delay: number | null;
    sso: SsoFacts | null;
    /** Clones this list saw queued or running: the help block of one that failed since takes the focus. */
    sawActive: Set<number>;
    onHelpHeight: (index: number, h: number) => void;
  },
) {
  const { repo, job, home, platform } = p;
  const row = useRef<HTMLDivElement>(null);
  const prev = useRef(job?.state.kind ?? null);
  useEffect(() => {
    const was = prev.current;
    prev.current = job?.state.kind ?? null;
    if (!row.current || reducedMotion()) return;
    if ((was === 'queued' || was === 'running') && job?.state.kind === 'failed' && job.state.error.kind !== 'cancelled') {
      row.current.animate?.([{ transform: 'translateX(0)' }, { transform: 'translateX(-4px)' }, { transform: 'translateX(4px)' }, { transform: 'translateX(0)' }], { duration: 300 });
    }
    if (was !== null && was !== 'done' && job?.state.kind === 'done') glow(row.current, row.current.querySelector('.vorn-swatch'));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- acts on each change of the job's state, with its failure as it stands then
  }, [job?.state.kind]);
  const progress = job && job.state.kind === 'running' && job.state.progress ? { text: progressText(job)!, percent: Math.round(overallPercent(job.state.progress)) } : null;
  const side = rowSide({
    repo,
    job,
    clonedAt: p.libraryPath(repo) ? displayPath(p.libraryPath(repo)!, home, platform) : null,
    donePath: job?.state.kind === 'done' ? displayPath(job.state.repo.path, home, platform) : job ? displayPath(clonePath(job.req, platform), home, platform) : null,
    waitingForSignIn: job !== null && p.waiting.has(job.id),
    progress,
    sentence: job ? fullFailure(job, platform) : '',
    time: p.time,
  });
  const small = 'vorn-button vorn-button-small';
  const x = (label: string, run: () => void) => (
    <button type="button" className={`${small} vorn-button-quiet`} aria-label={label} onClick={(e) => (e.stopPropagation(), run())}>
      ×
    </button>
  );
  let actions: ReactNode = null;
  if (side.kind === 'queued' || side.kind === 'running') actions = x(G.cancelClone, () => p.clones.cancel(job!.id, true));
  else if (side.kind === 'done')
    actions = (
      <button type="button" className={small} onClick={(e) => (e.stopPropagation(), p.onOpenJob(job!))}>
        {G.open}
      </button>
    );
  else if (side.kind === 'failed')
    actions = (
      <>
        <button type="button" className={small} onClick={(e) => (e.stopPropagation(), p.onFix(job!, side.fix))}>
          {ROW_FIX_LABELS[side.fix]}
        </button>
        {x(G.dismiss, () => p.clones.dismiss(job!.id))}
      </>
    );
  const name = repo.fullName.slice(repo.owner.length + 1);
  const style = { top: p.top, ...(p.delay !== null ? { animationDelay: `${p.delay}ms` } : {}) };
  return (
    <>
      <div
        ref={row}
        id={`gh-${repoKey(repo)}`}
        data-key={repoKey(repo)}
        role="option"
        aria-selected={p.isActive}
        className={`vorn-gh-row${p.isActive ? ' vorn-selected' : ''}${p.delay !== null ? ' vorn-reveal' : ''}`}
        style={style}
        onClick={() => p.setActive(repo.cloneUrl)}
        onDoubleClick={() => p.onClone(repo)}
      >
        <span className={`vorn-swatch ${ownerColourClass(ownerColour(repo.owner, p.groups))}`} aria-hidden="true" />
        <div className="vorn-gh-name">
          <span className="text-muted-foreground">{repo.owner}</span>
          <span className="text-muted-foreground">/</span>
          <span className="font-semibold">{name}</span>
          {repo.private && <span className="vorn-pill">{G.private}</span>}
          {repo.fork && <span className="vorn-pill">{G.fork}</span>}
          {repo.archived && <span className="vorn-pill">{G.archived}</span>}
          {repo.description && <span className="vorn-gh-description text-muted-foreground">{repo.description}</span>}
        </div>
        <div className="vorn-gh-side">
          {side.kind === 'failed' ? (
            <span className="vorn-negative" title={side.sentence} aria-label={side.sentence}>
              {side.text}
            </span>
          ) : (
            <span>{side.text}</span>
          )}
          <span className="text-muted-foreground font-mono">{side.under}</span>
        </div>
        {actions}
        {side.kind === 'running' && side.percent !== null && <span className="vorn-progress" style={{ width: `${side.percent}%` }} />}
      </div>
      {p.sso && job && <HelpBlock top={p.top + ROW} sso={p.sso} justFailed={() => p.sawActive.delete(job.id)} onHeight={(h) => p.onHelpHeight(p.index, h)} onAction={p.onSso} onRetry={() => p.clones.retry(job.id)} />}
    </>
  );
});

function HelpBlock({ top, sso, justFailed, onHeight, onAction, onRetry }: { top: number; sso: SsoFacts; justFailed: () => boolean; onHeight: (h: number) => void; onAction: (b: SsoButton) => void; onRetry: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const help = ssoHelp(sso);
  useLayoutEffect(() => {
    if (ref.current) onHeight(ref.current.offsetHeight);
  });
  // The block of the clone that just failed takes the focus on its first button.
  useEffect(() => {
    if (justFailed()) ref.current?.querySelector('button')?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- on mount only: the block takes the focus when it appears
  }, []);
  return (
    <div ref={ref} className="vorn-sso-help" style={{ top }} role="group" aria-label={help.lines[0]}>
      {help.lines.map((l) => (
        <p key={l}>{l}</p>
      ))}
      {help.hint && <p className="text-muted-foreground">{help.hint}</p>}
      <div className="vorn-row-gap">
        {help.buttons.map((b) => (
          <button key={b.label} type="button" className="vorn-button vorn-button-small" onClick={() => onAction(b)}>
            {b.label}
          </button>
        ))}
        <button type="button" className="vorn-button vorn-button-small" onClick={onRetry}>
          {G.retry}
        </button>
      </div>
    </div>
  );
}

