// The repository dialog: clone from a URL, create a repository, or open one from disk.
// Clones run in the window's clone jobs, so the dialog may close while they go on.

import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import './dialogs.css';
import type { Api } from '../api/client';
import type { RepoLocation, RepoSummary } from '../api/library';
import { errorSentence, toApiError } from '../lib/error';
import { clipboardText, folderExists, pickFolder } from '../model/app/desktop';
import { folderName } from '../lib/names';
import { displayPath } from '../lib/paths';
import type { Platform } from '../lib/platform';
import { isComposing } from '../model/app/dispatcher';
import { useEscape, useFocusTrap } from '../kit/dialog';
import { DiscardQuestion } from '../kit/SmallViews';
import { Icon } from '../kit/Icon';
import { CloneJobs, cloneName, clonePath, failureText, progressText, useCloneJobs, type CloneJob } from '../model/dialogs/cloneJobs';
import { DIALOG_TEXTS as T, FIX_LABELS, clipboardUrl, cloneDestination, initFooterMode, isNameError, shortFailure, urlFooterMode, urlRows, watchFolderDrops, type DialogRequest } from '../model/dialogs/repoDialog';

type DialogApi = Pick<Api, 'pickFolder' | 'readClipboardText' | 'folderExists' | 'initRepo' | 'openRepo' | 'onFolderDrop' | 'onFolderHover'>;

export interface RepoDialogProps {
  api: DialogApi;
  clones: CloneJobs;
  request: DialogRequest;
  /** The group new repositories go to, already checked for room; none while groups can't be written. */
  group: string | null;
  platform: Platform;
  home: string | null;
  lastCloneParent: string | null;
  openHint: string | null;
  onOpenFromDisk: () => void;
  /** A repository opened from the dialog; `keep` leaves the dialog open (clones still run). */
  onOpened: (repo: RepoSummary, keep: boolean) => void;
  onClose: () => void;
}

const activeCount = (jobs: Iterable<CloneJob>) => [...jobs].filter((j) => j.state.kind === 'queued' || j.state.kind === 'running').length;

export function RepoDialog(props: RepoDialogProps) {
  const { request, clones } = props;
  const jobs = useCloneJobs(clones);
  const [view, setView] = useState(request.view.kind);
  // Read when closing is asked, so that a key pressed right after typing sees the typing.
  const dirty = useRef({ url: false, init: false });
  const ref = useRef<HTMLDivElement>(null);
  const [asking, setAsking] = useState(false);
  const discard = {
    asking,
    request: () => (dirty.current.url || dirty.current.init ? setAsking(true) : props.onClose()),
    keep: () => setAsking(false),
    discard: () => {
      setAsking(false);
      props.onClose();
    },
  };
  useEscape(discard.request, !discard.asking);
  useFocusTrap(ref, !discard.asking);

  const opened = (repo: RepoSummary) => props.onOpened(repo, activeCount(clones.jobs().values()) > 0);
  const urlBadge = [...jobs.values()].filter((j) => j.source === 'url' && (j.state.kind === 'queued' || j.state.kind === 'running')).length;

  return (
    <div className="vorn-backdrop" onMouseDown={(e) => e.target === e.currentTarget && discard.request()}>
      <div ref={ref} className="vorn-dialog vorn-repo-dialog" role="dialog" aria-modal="true" aria-label={T.label}>
        <Rail
          view={view}
          badge={urlBadge}
          openHint={props.openHint}
          onView={setView}
          onOpenFromDisk={props.onOpenFromDisk}
        />
        {view === 'url' ? (
          <UrlPane {...props} jobs={jobs} onDirty={(d) => {
            dirty.current.url = d;
          }} opened={opened} />
        ) : (
          <InitPane {...props} onDirty={(d) => {
            dirty.current.init = d;
          }} opened={opened} />
        )}
      </div>
      {discard.asking && <DiscardQuestion onKeep={discard.keep} onDiscard={discard.discard} />}
    </div>
  );
}

function Rail(p: { view: string; badge: number; openHint: string | null; onView: (v: 'url' | 'init') => void; onOpenFromDisk: () => void }) {
  const items: { key: string; label: string; view: 'url' | 'init' | null; trailing: ReactNode }[] = [
    { key: 'url', label: T.cloneFromUrl, view: 'url', trailing: p.badge > 0 ? <span className="vorn-pill">{p.badge}</span> : null },
    { key: 'init', label: T.newRepository, view: 'init', trailing: null },
    { key: 'open', label: T.openFromDisk, view: null, trailing: p.openHint ? <span className="text-muted-foreground">{p.openHint}</span> : null },
  ];
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const onKey = (e: KeyboardEvent, i: number) => {
    const to = e.key === 'ArrowDown' ? i + 1 : e.key === 'ArrowUp' ? i - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? items.length - 1 : null;
    if (to === null) return;
    e.preventDefault();
    const at = Math.max(0, Math.min(items.length - 1, to));
    refs.current[at]?.focus();
    const v = items[at]!.view;
    if (v) p.onView(v);
  };
  return (
    <nav className="vorn-repo-rail" aria-label={T.label}>
      <div className="vorn-rail-bottom" role="tablist" aria-orientation="vertical">
        {items.map((item, i) => (
          <button
            key={item.key}
            ref={(el) => {
              refs.current[i] = el;
            }}
            type="button"
            role={item.view ? 'tab' : undefined}
            aria-selected={item.view ? p.view === item.view : undefined}
            tabIndex={p.view === item.view ? 0 : -1}
            onKeyDown={(e) => onKey(e, i)}
            onClick={() => (item.view ? p.onView(item.view) : p.onOpenFromDisk())}
          >
            <span>{item.label}</span>
            <span className="vorn-push">{item.trailing}</span>
          </button>
        ))}
      </div>
    </nav>
  );
}

function useShake(on: boolean): string {
  const [shaking, setShaking] = useState(false);
  useEffect(() => {
    if (!on) return;
    setShaking(true);
    const t = setTimeout(() => setShaking(false), 400);
    return () => clearTimeout(t);
  }, [on]);
  return shaking ? 'vorn-shake' : '';
}

/** The footer's bar with its optional alert line above. */
function Footer({ alert, children }: { alert: { text: string; fix?: { label: string; run: () => void } } | null; children: ReactNode }) {
  return (
    <div className="vorn-repo-footer">
      {alert && (
        <div className="vorn-alert-line" role="alert">
          <span>{alert.text}</span>
          {alert.fix && (
            <button type="button" className="vorn-button vorn-button-small" onClick={alert.fix.run}>
              {alert.fix.label}
            </button>
          )}
        </div>
      )}
      <div className="vorn-footer-bar">{children}</div>
    </div>
  );
}

/** A primary button that stays focusable while busy: marked disabled, ignoring clicks. */
function Primary({ label, busy, hint, run, focusFirst }: { label: string; busy: boolean; hint: boolean; run: () => void; focusFirst?: boolean }) {
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (focusFirst && (document.activeElement === null || document.activeElement === document.body)) ref.current?.focus();
  }, [focusFirst]);
  return (
    <button ref={ref} type="button" className="vorn-button vorn-button-primary" aria-disabled={busy || undefined} onClick={() => !busy && run()}>
      {label}
      {hint && <span aria-hidden="true"> ⏎</span>}
    </button>
  );
}

interface PaneProps extends RepoDialogProps {
  onDirty: (dirty: boolean) => void;
  opened: (repo: RepoSummary) => void;
}

function UrlPane(props: PaneProps & { jobs: ReadonlyMap<number, CloneJob> }) {
  const { api, clones, jobs, platform, home, request } = props;
  const prefill = request.clone;
  const [url, setUrl] = useState(prefill?.url ?? '');
  const [name, setName] = useState(prefill?.name ?? '');
  const [current, setCurrent] = useState<number | null>(null);
  const [offer, setOffer] = useState<string | null>(null);
  const asked = useRef(false);
  const restored = useRef(new Set<number>());
  const [picked, setPicked] = useState<string | null>(null);
  const [lastExists, setLastExists] = useState(false);
  const [openFailure, setOpenFailure] = useState<string | null>(null);
  const urlField = useRef<HTMLInputElement>(null);
  const nameField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    urlField.current?.focus();
    if (props.lastCloneParent === null) return;
    let live = true;
    void folderExists(api, props.lastCloneParent).then((e) => live && e !== null && setLastExists(e));
    return () => {
      live = false;
    };
  }, []);

  const isDirty = (text: string) => text.trim() !== (prefill?.url ?? '').trim() && text.trim() !== '';
  useEffect(() => props.onDirty(isDirty(url)), [url]);

  const job = current === null ? null : (jobs.get(current) ?? null);
  const dest = cloneDestination(picked, prefill?.parent ?? null, props.lastCloneParent, lastExists, home);
  const cloneAs = name.trim() || cloneName(url) || '';
  const busy = job !== null && (job.state.kind === 'queued' || job.state.kind === 'running');

  // A failed clone gives its URL back to an empty field, once, and takes the focus there.
  useEffect(() => {
    if (!job || job.state.kind !== 'failed' || job.state.error.kind === 'cancelled' || restored.current.has(job.id)) return;
    restored.current.add(job.id);
    if (url === '') setUrl(job.req.url);
    urlField.current?.focus();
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

  const pickParent = async (): Promise<string | null> => {
    const folder = await pickFolder(api);
    if (folder) setPicked(folder);
    return folder;
  };

  const fix = (row: CloneJob, kind: 'retry' | 'rename' | 'change') => {
    if (kind === 'retry') clones.retry(row.id);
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
    ? { text: failure.text, ...(failure.suggestion ? { fix: { label: T.useName(failure.suggestion), run: () => job && start({ url: job.req.url, parent: job.req.parent, name: failure.suggestion! }) } } : {}) }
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
        {finished && job && job.state.kind === 'done' ? (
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
  onFix: (kind: 'retry' | 'rename' | 'change') => void;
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
            {FIX_LABELS[short.fix]}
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

  useEffect(() => props.onDirty(pickedOnce && folder !== request.initPath && created === null), [folder, created, pickedOnce]);
  useEffect(() => {
    const nothingFocused = document.activeElement === null || document.activeElement === document.body || !document.activeElement.closest('.vorn-repo-pane');
    if (gone || failure || (folder === null && nothingFocused)) choose.current?.focus();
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

  const pick = async () => {
    const picked = await pickFolder(api);
    if (picked) choosePath(picked);
  };

  useEffect(() => watchFolderDrops(api, { hover: setHovering, pick: choosePath }, () => creatingRef.current), [api]);

  const create = () => {
    if (!folder || gone || creating || created) return;
    setCreating(true);
    setFailure(null);
    api
      .initRepo(folder)
      .then(setCreated, (e) => {
        const kind = toApiError(e).kind;
        setFailure(kind === 'notARepo' ? T.folderGone : errorSentence(kind));
      })
      .finally(() => setCreating(false));
  };

  const open = () => {
    if (!created || opening) return;
    setOpening(true);
    api
      .openRepo(created.path)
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
  return `${r.view.kind}|${r.initPath ?? ''}|${r.clone?.url ?? ''}`;
}
