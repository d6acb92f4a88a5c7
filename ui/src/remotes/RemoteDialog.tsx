// The popover that adds or edits a remote, with its URL test, and the picker that sets a
// branch's upstream. Both close on Escape and on a press or focus outside (not on the
// opener); the focus then goes back to the opener.

import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { errorSentence, reportFailure } from '../lib/error';
import type { Api } from '../api/client';
import type { ForkParent } from '../api/remotes';
import { classNames } from '../lib/misc';
import { usePopoverClose } from '../kit/dialog';
import { Spinner } from '../kit/Spinner';
import { UrlTester, canSave, cannotTest, githubRemote, forkParent, parentOffer, initialForm, nameProblem, pickerList, pushUrlLocked, saveRequest, transportSwitch, upstreamRef, type FieldError, type FieldName, type RemoteForm, type RemoteRecord, type SaveRequest, type TestState } from '../model/remotes/model';
import './remotes.css';
import { REMOTE_TEXTS as T } from '../model/remotes/texts';

type Point = { x: number; y: number };

const placed = (at: Point, width: number, height: number): CSSProperties => ({
  left: Math.max(8, Math.min(at.x, (typeof window === 'undefined' ? 1e4 : window.innerWidth) - width - 8)),
  top: Math.max(8, Math.min(at.y, (typeof window === 'undefined' ? 1e4 : window.innerHeight) - height - 8)),
});

export interface RemoteDialogProps {
  api: Pick<Api, 'testRemoteUrl' | 'cancelRemoteTest' | 'githubForkParent'>;
  path: string;
  remotes: readonly RemoteRecord[];
  editing: RemoteRecord | null;
  at: Point;
  opener: HTMLElement | null;
  saving: boolean;
  /** A refused save: the field it belongs to and its kind. */
  failure: FieldError | null;
  onSubmit: (request: SaveRequest) => void;
  onCancel: () => void;
  onDismiss: () => void;
}

export function RemoteDialog(p: RemoteDialogProps) {
  const ref = useRef<HTMLFormElement>(null);
  const urlInput = useRef<HTMLInputElement>(null);
  const [form, setForm] = useState<RemoteForm>(() => initialForm(p.remotes, p.editing));
  const [test, setTest] = useState<TestState>({ kind: 'idle' });
  const testRef = useRef(test);
  testRef.current = test;
  const [error, setError] = useState<FieldError | null>(null);
  const tester = useMemo(() => new UrlTester(p.api, p.path, setTest, (kind) => reportFailure('testRemoteUrl', kind)), [p.api, p.path]);
  usePopoverClose(ref, p.onCancel, p.onDismiss, p.opener);

  useEffect(() => urlInput.current?.focus(), []);
  // Adding: asked once whether the GitHub remote is a fork; a failure counts as no parent.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- asked once, when the dialog opens
  const github = useMemo(() => (p.editing === null ? githubRemote(p.remotes) : null), []);
  const [parent, setParent] = useState<ForkParent | null>(null);
  useEffect(() => {
    if (github === null) return;
    let live = true;
    void forkParent(p.api, p.path, github.url).then((found) => live && setParent(found));
    return () => void (live = false);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- asked once, when the dialog opens
  }, []);
  const offer = github && parentOffer(parent, p.remotes, github.url);
  useEffect(() => setError(p.failure), [p.failure]);
  // A test still running when the dialog goes is cancelled.
  useEffect(() => () => tester.cancel(testRef.current.kind === 'running'), [tester]);

  const edit = (field: keyof RemoteForm, value: string) => {
    setForm((f) => ({ ...f, [field]: value }));
    if (error && (error.field === field || error.field === 'form')) setError(null);
    if (field === 'url' && test.kind !== 'idle') tester.cancel(test.kind === 'running');
  };

  const locked = pushUrlLocked(p.editing);
  const problem = nameProblem(form, p.remotes, p.editing);
  const saveable = canSave(form, p.remotes, p.editing, p.saving);
  const switchTo = transportSwitch(form.url);
  const untestable = cannotTest(form, p.editing);
  const fieldError = (field: FieldName) =>
    error?.field === field ? (
      <p className="vorn-caution" role="alert">
        {errorSentence(error.kind)}
      </p>
    ) : null;

  const submit = () => {
    if (!saveable) return;
    const request = saveRequest(form, p.editing);
    if ('field' in request) return setError(request);
    p.onSubmit(request);
  };

  return (
    <form
      ref={ref}
      className="vorn-popover vorn-remote-dialog"
      role="dialog"
      aria-label={p.editing ? T.editTitle(p.editing.name) : T.addTitle}
      style={placed(p.at, 360, 360)}
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <h2>{p.editing ? T.editTitle(p.editing.name) : T.addTitle}</h2>
      {offer && (
        <button
          type="button"
          className="vorn-link"
          onClick={() => {
            edit('url', offer.url);
            edit('name', 'upstream');
          }}
        >
          {offer.label}
        </button>
      )}
      <label className="vorn-remote-field">
        <span>{T.url}</span>
        <input ref={urlInput} className={classNames('vorn-input', error?.field === 'url' && 'vorn-field-error')} value={form.url} spellCheck={false} onChange={(e) => edit('url', e.target.value)} />
      </label>
      {fieldError('url')}
      {switchTo && (
        <button type="button" className="vorn-link" onClick={() => edit('url', switchTo.url)}>
          {switchTo.label}
        </button>
      )}
      {p.editing?.urlHasCredentials && <p className="vorn-remote-note">{T.credentialsNote}</p>}
      <label className="vorn-remote-field">
        <span>{T.name}</span>
        <input className={classNames('vorn-input', (problem || error?.field === 'name') && 'vorn-field-error')} value={form.name} spellCheck={false} onChange={(e) => edit('name', e.target.value)} />
      </label>
      {problem !== null && (
        <p className="vorn-caution" role="alert">
          {problem}
        </p>
      )}
      {fieldError('name')}
      <label className="vorn-remote-field">
        <span>{T.pushUrl}</span>
        <input
          className={classNames('vorn-input', error?.field === 'pushUrl' && 'vorn-field-error')}
          value={locked ? '' : form.pushUrl}
          disabled={locked}
          spellCheck={false}
          onChange={(e) => edit('pushUrl', e.target.value)}
        />
      </label>
      {locked && <p className="vorn-remote-note">{errorSentence('severalPushUrls')}</p>}
      {fieldError('pushUrl')}
      <div className="vorn-remote-test" aria-live="polite">
        {test.kind === 'running' ? (
          <button type="button" className="vorn-button vorn-button-small" onClick={() => tester.cancel(true)}>
            <Spinner size={12} />
            <span className="sr-only">{T.testing}</span>
            {T.cancel}
          </button>
        ) : (
          <button
            type="button"
            className="vorn-button vorn-button-small"
            disabled={form.url.trim() === '' || untestable}
            title={untestable ? T.cannotTest : undefined}
            onClick={() => tester.start(form.url)}
          >
            {T.test}
          </button>
        )}
        {test.kind === 'reached' && <span>{T.reached(test.heads)}</span>}
        {test.kind === 'failed' && <span className="vorn-caution">{errorSentence(test.error)}</span>}
      </div>
      {fieldError('form')}
      <div className="vorn-row-gap vorn-end">
        <button type="button" className="vorn-button vorn-button-quiet" onClick={p.onCancel}>
          {T.cancel}
        </button>
        <button type="submit" className="vorn-button vorn-button-primary" disabled={!saveable}>
          {p.editing ? T.save : T.add}
        </button>
      </div>
    </form>
  );
}

export interface UpstreamPickerProps {
  branch: string;
  branches: readonly { remote: string; name: string }[];
  at: Point;
  opener: HTMLElement | null;
  onPick: (refName: string) => void;
  onCancel: () => void;
  onDismiss: () => void;
}

export function UpstreamPicker(p: UpstreamPickerProps) {
  const ref = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const [filter, setFilter] = useState('');
  const list = useMemo(() => pickerList(p.branches, filter), [p.branches, filter]);
  usePopoverClose(ref, p.onCancel, p.onDismiss, p.opener);
  useEffect(() => input.current?.focus(), []);

  const pick = (shown: string) => {
    const full = upstreamRef(p.branches, shown);
    if (full !== null) p.onPick(full);
  };

  return (
    <div ref={ref} className="vorn-popover vorn-upstream-picker" role="dialog" aria-label={T.pickerTitle(p.branch)} style={placed(p.at, 320, 360)}>
      <h2>{T.pickerTitle(p.branch)}</h2>
      <input
        ref={input}
        className="vorn-input"
        type="search"
        aria-label={T.pickerFilter}
        placeholder={T.pickerFilter}
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
          e.preventDefault();
          if (list.shown[0] !== undefined) pick(list.shown[0]);
        }}
      />
      {list.shown.length === 0 ? (
        <p className="vorn-remote-note">{T.noMatch}</p>
      ) : (
        <ul className="vorn-upstream-list" role="listbox" aria-label={T.pickerFilter}>
          {list.shown.map((s) => (
            <li key={s} role="option" aria-selected={false}>
              <button type="button" onClick={() => pick(s)}>
                {s}
              </button>
            </li>
          ))}
        </ul>
      )}
      {list.more && <p className="vorn-remote-note">{T.keepTyping}</p>}
    </div>
  );
}
