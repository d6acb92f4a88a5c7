// The repository dialog: clone one of the account's GitHub repositories, clone from a URL,
// create a repository, or open one from disk. Clones run in the window's clone jobs, so the
// dialog may close while they go on.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import './dialogs.css';
import type { GithubRepo } from '../api/github';
import type { RepoLocation, RepoSummary } from '../api/library';
import type { RepoGroup } from '../api/settings';
import { errorSentence, toApiError } from '../lib/error';
import { clipboardText, folderExists, openLinkLogged } from '../model/app/desktop';
import { chooseFolder } from '../model/dialogs/typedFolder';
import { ownerColour, ownerColourClass } from '../model/app/libraryViews';
import { folderName } from '../lib/names';
import { displayPath } from '../lib/paths';
import type { Platform } from '../lib/platform';
import { remoteKeyLower } from '../lib/remotes';
import { useStore } from '../lib/store';
import { useLatest } from '../lib/latest';
import { isComposing } from '../model/app/dispatcher';
import { useEscape, useFocusTrap } from '../kit/dialog';
import { DiscardQuestion } from '../kit/SmallViews';
import { Icon } from '../kit/Icon';
import { cloneName, clonePath, failureText, progressText, useCloneJobs, type CloneJob } from '../model/dialogs/cloneJobs';
import { GithubLoader, ROW_FIX_LABELS, accountInUse, ownersOf, shortFailure, type GithubAccount, type ListState, type RowFix } from '../model/dialogs/githubList';
import { GITHUB_PAGES, GITHUB_TEXTS as G, REPO_DIALOG_TEXTS as T, PATH_TEXTS as P } from '../model/dialogs/texts';
import { clipboardUrl, cloneDestination, groupChoice, initFooterMode, initRepository, isNameError, openRepository, urlFooterMode, urlRows, watchFolderDrops, type DialogRequest, type DialogView } from '../model/dialogs/repoDialog';
import { Footer, GroupSelect, PathField, Primary, TypedParent, useCloneParent, useShake, type CloneParent, type RepoDialogProps } from './DialogParts';
import { GithubPane } from './GithubPane';

const activeCount = (jobs: Iterable<CloneJob>) => [...jobs].filter((j) => j.state.kind === 'queued' || j.state.kind === 'running').length;

export function RepoDialog(props: RepoDialogProps) {
  const { request, clones, api } = props;
  const jobs = useCloneJobs(clones);
  const [view, setView] = useState<DialogView>(request.view);
  const [pickedAccount, setPickedAccount] = useState<string | null>(null);
  const account = accountInUse(props.accounts, pickedAccount, props.defaultProfile);
  const login = account?.login ?? null;
  const loader = useMemo(() => new GithubLoader(api), [api]);
  const list = useStore(loader);
  useEffect(() => loader.setLogin(login), [loader, login]);
  useEffect(() => () => loader.dispose(), [loader]);
  const [githubQuery, setGithubQuery] = useState(request.githubQuery);
  const [githubActive, setGithubActive] = useState<string | null>(request.githubActive);
  const parent = useCloneParent(api, props.lastCloneParent);
  // The choice counts only while its group exists and has room.
  const [groupPick, setGroupPick] = useState<string | null>(props.group);
  const group = groupChoice(props.groups, groupPick);
  const groupSelect = <GroupSelect groups={props.groups} value={group} onChange={setGroupPick} />;
  // Read when closing is asked, so that a key pressed right after typing sees the typing.
  const dirty = useRef({ url: false, init: false });
  const ref = useRef<HTMLDivElement>(null);
  const [asking, setAsking] = useState(false);
  const signingIn = list.status === 'signingIn';
  const discard = {
    asking,
    request: () => {
      if (loader.get().status === 'signingIn') return;
      if (dirty.current.url || dirty.current.init) setAsking(true);
      else props.onClose();
    },
    keep: () => setAsking(false),
    discard: () => {
      setAsking(false);
      props.onClose();
    },
  };
  useEscape(discard.request, !discard.asking && !signingIn);
  useFocusTrap(ref, !discard.asking);

  const opened = (repo: RepoSummary) => props.onOpened(repo, activeCount(clones.jobs().values()) > 0);
  const urlBadge = [...jobs.values()].filter((j) => j.source === 'url' && (j.state.kind === 'queued' || j.state.kind === 'running')).length;
  const showGithub = (owner: string, url: string | null) => {
    setView({ kind: 'github', owner });
    if (url) setGithubActive(url);
  };
  const signIn = () => {
    setView((v) => (v.kind === 'github' ? v : { kind: 'github', owner: '' }));
    loader.signIn();
  };

  return (
    <div className="vorn-backdrop" onMouseDown={(e) => e.target === e.currentTarget && discard.request()}>
      <div ref={ref} className="vorn-dialog vorn-repo-dialog" role="dialog" aria-modal="true" aria-label={T.label}>
        <header className="vorn-repo-header">
          <h2>{T.label}</h2>
        </header>
        <Rail
          view={view}
          list={list}
          login={login}
          groups={props.groups}
          accounts={props.accounts}
          account={account}
          locked={signingIn}
          badge={urlBadge}
          openHint={props.openHint}
          onAccount={setPickedAccount}
          onView={setView}
          onOrg={() => openLinkLogged(api, GITHUB_PAGES.organizations)}
          onOpenFromDisk={props.onOpenFromDisk}
        />
        {view.kind === 'github' ? (
          <GithubPane
            {...props}
            group={group}
            groupSelect={groupSelect}
            loader={loader}
            list={list}
            owner={view.owner}
            login={login}
            profile={account?.profile ?? null}
            jobs={jobs}
            parent={parent}
            query={githubQuery}
            setQuery={setGithubQuery}
            active={githubActive}
            setActive={setGithubActive}
            onOwner={(owner) => setView({ kind: 'github', owner })}
            opened={opened}
          />
        ) : view.kind === 'url' ? (
          <UrlPane
            {...props}
            group={group}
            groupSelect={groupSelect}
            jobs={jobs}
            parent={parent}
            githubRepos={list.repos}
            onShowGithub={showGithub}
            onSignIn={signIn}
            onDirty={(d) => {
              dirty.current.url = d;
            }}
            opened={opened}
          />
        ) : (
          <InitPane
            {...props}
            group={group}
            groupSelect={groupSelect}
            parent={parent}
            onDirty={(d) => {
              dirty.current.init = d;
            }}
            opened={opened}
          />
        )}
      </div>
      {discard.asking && <DiscardQuestion onKeep={discard.keep} onDiscard={discard.discard} />}
    </div>
  );
}

interface RailItem {
  key: string;
  label: string;
  /** The view it selects; organisation rows and "Open from disk…" only take the focus. */
  view: DialogView | null;
  trailing: ReactNode;
  swatch: string | null;
  run: () => void;
  bottom: boolean;
}

const sameView = (a: DialogView, b: DialogView | null) => b !== null && a.kind === b.kind && (a.kind !== 'github' || (b.kind === 'github' && a.owner.toLowerCase() === b.owner.toLowerCase()));

function Rail(p: {
  view: DialogView;
  list: ListState;
  login: string | null;
  groups: readonly RepoGroup[];
  accounts: readonly GithubAccount[];
  account: GithubAccount | null;
  locked: boolean;
  badge: number;
  openHint: string | null;
  onAccount: (profile: string) => void;
  onView: (v: DialogView) => void;
  onOrg: () => void;
  onOpenFromDisk: () => void;
}) {
  const { owners, nameless } = ownersOf(p.list.repos, p.login, p.list.hiddenOrgs);
  const hasRows = p.list.repos.length > 0 || p.list.hiddenOrgs.length > 0;
  const note =
    p.list.status === 'signedOut' || p.list.status === 'signingIn'
      ? G.notesSignIn
      : p.list.status === 'loading' || p.list.status === 'streaming' || p.list.status === 'refreshing'
        ? G.notesLoading
        : G.notesNone;
  const items: RailItem[] = [
    ...(hasRows
      ? owners.map(
          (o): RailItem => ({
            key: `owner:${o.name}`,
            label: o.name === '' ? G.all : o.name,
            view: { kind: 'github', owner: o.name },
            trailing: o.hidden ? (
              <span className="vorn-lock" aria-label={G.hiddenBySso} title={G.hiddenBySso}>
                <Icon name="lock" size={12} />
              </span>
            ) : (
              <span className="text-muted-foreground">{o.count}</span>
            ),
            swatch: o.name === '' ? 'vorn-swatch-neutral' : ownerColourClass(ownerColour(o.name, p.groups)),
            run: () => undefined,
            bottom: false,
          }),
        )
      : []),
    ...nameless.map(
      (id): RailItem => ({
        key: `org:${id}`,
        label: G.orgId(id),
        view: null,
        trailing: <Icon name="lock" size={12} />,
        swatch: 'vorn-swatch-dashed',
        run: p.onOrg,
        bottom: false,
      }),
    ),
    {
      key: 'url',
      label: T.cloneFromUrl,
      view: { kind: 'url' },
      trailing: p.badge > 0 ? <span className="vorn-pill">{p.badge}</span> : null,
      swatch: null,
      run: () => undefined,
      bottom: true,
    },
    { key: 'init', label: T.newRepository, view: { kind: 'init' }, trailing: null, swatch: null, run: () => undefined, bottom: true },
    {
      key: 'open',
      label: T.openFromDisk,
      view: null,
      trailing: p.openHint ? <span className="text-muted-foreground">{p.openHint}</span> : null,
      swatch: null,
      run: p.onOpenFromDisk,
      bottom: true,
    },
  ];
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const selected = items.findIndex((i) => sameView(p.view, i.view));
  const tabbable = selected >= 0 ? selected : 0;
  const onKey = (e: KeyboardEvent, i: number) => {
    const to = e.key === 'ArrowDown' ? i + 1 : e.key === 'ArrowUp' ? i - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? items.length - 1 : null;
    if (to === null) return;
    e.preventDefault();
    if (p.locked) return;
    const at = Math.max(0, Math.min(items.length - 1, to));
    refs.current[at]?.focus();
    const v = items[at]!.view;
    if (v) p.onView(v);
  };
  const bar = useSlidingBar(refs, selected);
  const button = (item: RailItem, i: number) => (
    <button
      key={item.key}
      ref={(el) => {
        refs.current[i] = el;
      }}
      type="button"
      role={item.view ? 'tab' : undefined}
      aria-selected={item.view ? i === selected : undefined}
      tabIndex={i === tabbable ? 0 : -1}
      className={item.bottom ? undefined : 'vorn-owner-row'}
      onKeyDown={(e) => onKey(e, i)}
      onClick={() => {
        if (p.locked) return;
        if (item.view) p.onView(item.view);
        else item.run();
      }}
    >
      {item.swatch && <span className={`vorn-swatch ${item.swatch}`} aria-hidden="true" />}
      <span className="vorn-rail-label">{item.label}</span>
      <span className="vorn-push">{item.trailing}</span>
    </button>
  );
  return (
    <nav className="vorn-repo-rail" aria-label={T.label}>
      {bar}
      {p.accounts.length > 1 && p.account && (
        <label className="vorn-account">
          <span className="text-muted-foreground">{G.account}</span>
          <select
            className="vorn-input"
            value={p.account.profile}
            disabled={p.locked}
            aria-label={G.accountName(p.account.name, p.account.login)}
            onChange={(e) => p.onAccount(e.target.value)}
          >
            {p.accounts.map((a) => (
              <option key={a.profile} value={a.profile}>
                {a.name} ({a.login})
              </option>
            ))}
          </select>
        </label>
      )}
      <h3 className="vorn-rail-heading">{G.github}</h3>
      <div className="vorn-rail-owners" role="tablist" aria-orientation="vertical" aria-label={G.github}>
        {hasRows ? items.map((item, i) => (item.bottom ? null : button(item, i))) : <p className="vorn-rail-note text-muted-foreground">{note}</p>}
      </div>
      <div className="vorn-rail-bottom" role="tablist" aria-orientation="vertical">
        {items.map((item, i) => (item.bottom ? button(item, i) : null))}
      </div>
    </nav>
  );
}

/** The bar beside the selected rail row, sliding to it when the selection moves. */
function useSlidingBar(refs: { current: (HTMLButtonElement | null)[] }, selected: number): ReactNode {
  const [box, setBox] = useState<{ top: number; height: number } | null>(null);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- after every render on purpose: the rail's rows move with the layout, and the setter keeps an equal box
  useLayoutEffect(() => {
    const el = selected >= 0 ? refs.current[selected] : null;
    const next = el ? { top: el.offsetTop, height: el.offsetHeight } : null;
    setBox((b) => (b?.top === next?.top && b?.height === next?.height ? b : next));
  });
  if (!box) return null;
  return <span className="vorn-rail-bar" aria-hidden="true" style={{ transform: `translateY(${box.top}px)`, height: box.height }} />;
}

interface PaneProps extends RepoDialogProps {
  parent: CloneParent;
  groupSelect: ReactNode;
  onDirty: (dirty: boolean) => void;
  opened: (repo: RepoSummary) => void;
}

function UrlPane(props: PaneProps & { jobs: ReadonlyMap<number, CloneJob>; githubRepos: readonly GithubRepo[]; onShowGithub: (owner: string, url: string) => void; onSignIn: () => void }) {
  const { api, clones, jobs, platform, home, request } = props;
  const prefill = request.clone;
  const [url, setUrl] = useState(prefill?.url ?? '');
  const [name, setName] = useState(prefill?.name ?? '');
  const [current, setCurrent] = useState<number | null>(null);
  const [offer, setOffer] = useState<string | null>(null);
  const asked = useRef(false);
  const restored = useRef(new Set<number>());
  const [openFailure, setOpenFailure] = useState<string | null>(null);
  const urlField = useRef<HTMLInputElement>(null);
  const nameField = useRef<HTMLInputElement>(null);

  useEffect(() => urlField.current?.focus(), []);

  const isDirty = (text: string) => text.trim() !== (prefill?.url ?? '').trim() && text.trim() !== '';
  // eslint-disable-next-line react-hooks/exhaustive-deps -- tells the dialog when the URL changes; typing reports itself as it goes
  useEffect(() => props.onDirty(isDirty(url)), [url]);

  const job = current === null ? null : (jobs.get(current) ?? null);
  const dest = cloneDestination(props.parent.picked, prefill?.parent ?? null, props.lastCloneParent, props.parent.lastExists, home);
  const cloneAs = name.trim() || cloneName(url) || '';
  const busy = job !== null && (job.state.kind === 'queued' || job.state.kind === 'running');

  // A failed clone gives its URL back to an empty field, once, and takes the focus there.
  useEffect(() => {
    if (!job || job.state.kind !== 'failed' || job.state.error.kind === 'cancelled' || restored.current.has(job.id)) return;
    restored.current.add(job.id);
    // The dialog learns the field is dirty again with the URL, not an effect later: an
    // Escape right after the URL shows asks before it throws the URL away.
    if (url === '') {
      setUrl(job.req.url);
      props.onDirty(isDirty(job.req.url));
    }
    urlField.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per failed clone (the ref holds it to one), with the field as it stands then
  }, [job?.state.kind]);

  const start = (target: { url: string; parent: string; name: string }) => {
    for (const j of jobs.values()) if (j.state.kind === 'failed' && j.req.url === target.url) clones.dismiss(j.id);
    const id = clones.start({ ...target, profile: null }, 'url', props.group);
    setCurrent(id);
    setUrl('');
    setName('');
    setOpenFailure(null);
  };

  const cloneNow = (as = cloneAs) => {
    if (busy || !dest || url.trim() === '' || as === '') return;
    start({ url: url.trim(), parent: dest, name: as });
  };

  const typed = (value: string) => {
    props.onDirty(isDirty(value));
    if (job?.state.kind === 'failed') {
      clones.dismiss(job.id);
      setCurrent(null);
    }
    setUrl(value);
  };

  const onUrlFocus = () => {
    if (asked.current || url !== '') return;
    asked.current = true;
    void clipboardText(api).then((text) => setOffer(text === null ? null : clipboardUrl(text)));
  };

  const openJob = (id: number) => {
    clones.open(id).then(
      props.opened,
      (e) => setOpenFailure(errorSentence(toApiError(e).kind)),
    );
  };

  const pickParent = props.parent.pick;
  const typedKey = url.trim() !== '' ? remoteKeyLower(url.trim()) : offer ? remoteKeyLower(offer) : null;
  const listed = typedKey === null ? null : (props.githubRepos.find((r) => remoteKeyLower(r.cloneUrl) === typedKey) ?? null);

  const fix = (row: CloneJob, kind: RowFix) => {
    if (kind === 'retry') clones.retry(row.id);
    else if (kind === 'signIn') props.onSignIn();
    else if (kind === 'rename') {
      setUrl(row.req.url);
      setName(row.req.name);
      clones.dismiss(row.id);
      nameField.current?.focus();
    } else {
      void pickParent().then((folder) => {
        if (!folder) return;
        clones.dismiss(row.id);
        clones.start({ ...row.req, parent: folder }, 'url', row.group);
      });
    }
  };

  const failure = job ? failureText(job, home, platform) : null;
  const nameError = job?.state.kind === 'failed' && isNameError(job.state.error.kind);
  const shake = useShake(nameError);
  const finished = urlFooterMode(job, url) === 'finished';
  const rows = urlRows(jobs.values(), current);
  const alert = failure
    ? { text: failure.text, ...(failure.suggestion ? { fix: { label: T.labelUseName(failure.suggestion), run: () => job && start({ url: job.req.url, parent: job.req.parent, name: failure.suggestion! }) } } : {}) }
    : openFailure
      ? { text: openFailure }
      : null;

  const onPaneKey = (e: KeyboardEvent) => {
    if (e.key !== 'Enter' || isComposing(e.nativeEvent) || (e.target as HTMLElement).closest('button, a')) return;
    e.preventDefault();
    if (!nameError) cloneNow();
  };

  return (
    <>
      <section className="vorn-repo-pane" onKeyDown={onPaneKey}>
        <label className="flex flex-col gap-1">
          <span className="font-semibold">{T.urlLabel}</span>
          <input
            ref={urlField}
            className="vorn-input font-mono"
            value={url}
            placeholder={T.urlPlaceholder}
            spellCheck={false}
            onFocus={onUrlFocus}
            onChange={(e) => typed(e.target.value)}
          />
        </label>
        {listed && (
          <div className="vorn-card">
            <span>{G.inYourList(listed.owner, listed.fullName.slice(listed.owner.length + 1))}</span>
            <button type="button" className="vorn-button vorn-push" onClick={() => props.onShowGithub(listed.owner, listed.cloneUrl)}>
              {G.showIt}
            </button>
          </div>
        )}
        {offer && url === '' && (
          <div className="vorn-card">
            <div className="flex flex-col">
              <span className="text-muted-foreground">{T.onClipboard}</span>
              <span className="font-mono">{offer}</span>
            </div>
            <button type="button" className="vorn-button vorn-push" onClick={() => typed(offer)}>
              {T.useIt}
            </button>
          </div>
        )}
        {rows.length > 0 && (
          <div>
            <h3 className="font-semibold">{T.clonedFromUrls}</h3>
            <ul aria-label={T.clonedFromUrls}>
              {rows.map((row) => (
                <JobRow
                  key={row.id}
                  job={row}
                  home={home}
                  platform={platform}
                  onCancel={() => {
                    clones.cancel(row.id, true);
                    if (url === '' && row.state.kind !== 'failed') setUrl(row.req.url);
                  }}
                  onDismiss={() => clones.dismiss(row.id)}
                  onOpen={() => openJob(row.id)}
                  onFix={(kind) => fix(row, kind)}
                />
              ))}
            </ul>
          </div>
        )}
      </section>
      <Footer alert={alert}>
        {props.parent.typing ? (
          <TypedParent parent={props.parent} api={api} home={home} platform={platform} />
        ) : finished && job && job.state.kind === 'done' ? (
          <>
            <span>{T.isCloned(job.req.name)}</span>
            <button type="button" className="vorn-button vorn-push" onClick={() => (clones.dismissDone(job.id), setCurrent(null))}>
              {T.keepCloning}
            </button>
            <Primary label={T.open} busy={false} hint focusFirst run={() => openJob(job.id)} />
          </>
        ) : (
          <>
            <span>{T.cloneInto}</span>
            <button type="button" className="vorn-button vorn-dest font-mono" aria-label={T.changeFolder} title={dest ?? undefined} onClick={() => void pickParent()}>
              <bdi dir="ltr">{dest ? displayPath(dest, home, platform) : T.choose}</bdi>
            </button>
            <input
              ref={nameField}
              className={`vorn-input vorn-name-field font-mono ${nameError ? 'vorn-field-error' : ''} ${shake}`}
              aria-label={T.folderName}
              aria-invalid={nameError || undefined}
              value={name}
              placeholder={cloneName(url) ?? ''}
              spellCheck={false}
              onChange={(e) => {
                setName(e.target.value);
                if (job?.state.kind === 'failed') {
                  clones.dismiss(job.id);
                  setCurrent(null);
                }
              }}
              onKeyDown={(e) => {
                if (e.key !== 'Enter' || isComposing(e.nativeEvent)) return;
                e.preventDefault();
                e.stopPropagation();
                if (!nameError) cloneNow();
              }}
            />
            {props.groupSelect}
            <span className="vorn-push" />
            <Primary label={T.clone} busy={busy || url.trim() === '' || cloneAs === '' || !dest} hint run={() => cloneNow()} />
          </>
        )}
      </Footer>
    </>
  );
}

function JobRow(p: {
  job: CloneJob;
  home: string | null;
  platform: Platform;
  onCancel: () => void;
  onDismiss: () => void;
  onOpen: () => void;
  onFix: (kind: RowFix) => void;
}) {
  const { job } = p;
  const s = job.state;
  let status: ReactNode = null;
  let under: ReactNode = null;
  let actions: ReactNode = null;
  const cancel = (
    <button type="button" className="vorn-button vorn-button-quiet vorn-button-small" aria-label={T.cancelClone} onClick={p.onCancel}>
      ×
    </button>
  );
  if (s.kind === 'queued') {
    status = T.queued;
    under = T.startsWhenOneEnds;
    actions = cancel;
  } else if (s.kind === 'running') {
    status = progressText(job) ?? T.connecting;
    actions = cancel;
  } else if (s.kind === 'done') {
    status = T.clonedJustNow;
    under = displayPath(s.repo.path, p.home, p.platform);
    actions = (
      <button type="button" className="vorn-button vorn-button-small" onClick={p.onOpen}>
        {T.open}
      </button>
    );
  } else {
    const short = shortFailure(s.error.kind);
    const sentence = errorSentence(s.error.kind);
    status = short ? <span title={sentence} aria-label={sentence} className="vorn-negative">{short.text}</span> : null;
    under = job.waited && s.error.kind === 'destinationExists' ? T.foundWhenStarted : T.nothingLeft;
    actions = (
      <>
        {short?.fix && (
          <button type="button" className="vorn-button vorn-button-small" onClick={() => p.onFix(short.fix!)}>
            {ROW_FIX_LABELS[short.fix]}
          </button>
        )}
        <button type="button" className="vorn-button vorn-button-quiet vorn-button-small" aria-label={T.dismiss} onClick={p.onDismiss}>
          ×
        </button>
      </>
    );
  }
  const percent = s.kind === 'running' && s.progress ? Number(/(\d+)%$/.exec(progressText(job) ?? '')?.[1] ?? 0) : null;
  return (
    <li className="vorn-clone-row" data-clone-id={job.id}>
      <div className="flex flex-col min-w-0">
        <span className="font-semibold">{job.req.name}</span>
        <span className="text-muted-foreground font-mono truncate">{displayPath(clonePath(job.req, p.platform), p.home, p.platform)}</span>
      </div>
      <div className="vorn-push flex flex-col items-end">
        <span className="vorn-clone-status">{status}</span>
        {under && <span className="text-muted-foreground">{under}</span>}
      </div>
      {actions}
      {percent !== null && <span className="vorn-progress" style={{ width: `${percent}%` }} />}
    </li>
  );
}

function InitPane(props: PaneProps) {
  const { api, home, platform, request } = props;
  const [folder, setFolder] = useState<string | null>(request.initPath);
  const [gone, setGone] = useState(false);
  const [pickedOnce, setPickedOnce] = useState(false);
  const [creating, setCreating] = useState(false);
  const [created, setCreated] = useState<RepoLocation | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [opening, setOpening] = useState(false);
  const check = useRef(0);
  const choose = useRef<HTMLButtonElement>(null);

  // eslint-disable-next-line react-hooks/exhaustive-deps -- tells the dialog when the chosen folder or the outcome changes
  useEffect(() => props.onDirty(pickedOnce && folder !== request.initPath && created === null), [folder, created, pickedOnce]);
  useEffect(() => {
    const nothingFocused = document.activeElement === null || document.activeElement === document.body || !document.activeElement.closest('.vorn-repo-pane');
    if (gone || failure || (folder === null && nothingFocused)) choose.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- moves the focus when a folder goes or a failure shows, not on each pick
  }, [gone, failure]);
  useEffect(() => {
    (document.querySelector<HTMLElement>('.vorn-repo-pane button, .vorn-repo-footer button') ?? choose.current)?.focus();
  }, []);

  const [hovering, setHovering] = useState(false);
  const creatingRef = useRef(creating);
  creatingRef.current = creating;

  const choosePath = (picked: string) => {
    setFolder(picked);
    setPickedOnce(true);
    setFailure(null);
    const n = ++check.current;
    void folderExists(api, picked).then((exists) => n === check.current && setGone(exists !== true));
  };

  const [typing, setTyping] = useState(false);
  const pick = async () => {
    const choice = await chooseFolder(api);
    if (choice.kind === 'picked') choosePath(choice.path);
    else if (choice.kind === 'typePath') setTyping(true);
  };

  const latestChoose = useLatest(choosePath);
  useEffect(() => watchFolderDrops(api, { hover: setHovering, pick: (path) => latestChoose.current(path) }, () => creatingRef.current), [api, latestChoose]);

  const create = () => {
    if (!folder || gone || creating || created) return;
    setCreating(true);
    setFailure(null);
    initRepository(api, folder)
      .then((repo) => {
        if (props.group !== null) props.clones.placeInGroup(props.group, repo.path);
        setCreated(repo);
      }, (e) => {
        const kind = toApiError(e).kind;
        setFailure(kind === 'notARepo' ? T.folderGone : errorSentence(kind));
      })
      .finally(() => setCreating(false));
  };

  const open = () => {
    if (!created || opening) return;
    setOpening(true);
    openRepository(api, created.path)
      .then(props.opened, (e) => setFailure(errorSentence(toApiError(e).kind)))
      .finally(() => setOpening(false));
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Enter' || isComposing(e.nativeEvent) || (e.target as HTMLElement).closest('button, a')) return;
    e.preventDefault();
    if (created) open();
    else create();
  };

  const shown = folder ?? null;
  return (
    <>
      <section className="vorn-repo-pane" onKeyDown={onKey} tabIndex={-1}>
        {request.notice && !pickedOnce && <p role="status">{request.notice}</p>}
        <fieldset disabled={creating} className="flex flex-col gap-3">
          <span className="font-semibold">{T.newRepositoryIn}</span>
          <div className="vorn-card">
            <div className="flex flex-col min-w-0">
              <span className="font-mono vorn-dest" title={shown ?? undefined}>
                <bdi dir="ltr">{shown ? displayPath(shown, home, platform) : T.noFolder}</bdi>
              </span>
              {shown && <span className={gone ? 'vorn-negative' : 'text-muted-foreground'}>{gone ? T.folderGone : T.notRepoYet}</span>}
            </div>
            <button ref={choose} type="button" className="vorn-button vorn-push" onClick={() => void pick()}>
              {T.choose}
            </button>
          </div>
          {typing && (
            <PathField
              api={api}
              home={home}
              platform={platform}
              action={P.use}
              onPath={(path) => {
                setTyping(false);
                choosePath(path);
              }}
              onCancel={() => {
                setTyping(false);
                choose.current?.focus();
              }}
            />
          )}
          <dl className="vorn-def">
            <dt className="text-muted-foreground">{T.branch}</dt>
            <dd>{T.branchValue}</dd>
            <dt className="text-muted-foreground">{T.then}</dt>
            <dd>{T.thenValue}</dd>
          </dl>
          <div className="vorn-drop-zone" data-hover={hovering || undefined}>
            <Icon name="folder" size={16} />
            {T.dropHere}
          </div>
        </fieldset>
      </section>
      <Footer alert={failure ? { text: failure } : null}>
        {initFooterMode(created !== null) === 'created' && created ? (
          <>
            <span>{T.isRepository(created.name || folderName(created.path))}</span>
            <button
              type="button"
              className="vorn-button vorn-push"
              onClick={() => {
                setCreated(null);
                setFolder(null);
                setPickedOnce(false);
                setGone(false);
              }}
            >
              {T.createAnother}
            </button>
            <Primary label={T.open} busy={opening} hint focusFirst run={open} />
          </>
        ) : (
          <>
            <span>{T.createHint}</span>
            {props.groupSelect}
            <span className="vorn-push" />
            <Primary label={T.createRepository} busy={creating || !folder || gone} hint={false} run={create} />
          </>
        )}
      </Footer>
    </>
  );
}

/** A new request of another kind, folder or URL rebuilds the dialog. */
export function requestKey(r: DialogRequest): string {
  return `${r.view.kind}|${r.initPath ?? ''}|${r.clone?.url ?? ''}|${r.githubQuery}|${r.githubActive ?? ''}`;
}
