// The credential dialog host, mounted once above everything else, and the dialog itself.

import { createContext, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { CredentialAnswer, CredentialPrompt } from '../api/credentials';
import { useStore } from '../lib/store';
import { useFocusTrap } from '../kit/dialog';
import './prompts.css';
import { CredentialWaitStore, PromptQueue, currentPrompt, hasOpen, noticePrompts, type PromptApi } from '../model/prompts/queue';
import {
  PROMPT_TEXTS,
  canSubmit,
  firstFocus,
  keyAction,
  primaryLabel,
  promptSubtitle,
  promptTitle,
  rememberLine,
  secretLabel,
  submitAnswer,
} from '../model/prompts/texts';

export const CredentialWaitContext = createContext(new CredentialWaitStore());

export function useRepoWaiting(path: string): boolean {
  const store = useContext(CredentialWaitContext);
  return useSyncExternalStore(store.subscribe, () => store.isRepoWaiting(path));
}

export function useWaitingClones(): ReadonlySet<number> {
  const store = useContext(CredentialWaitContext);
  return useSyncExternalStore(store.subscribe, store.waitingClones);
}

export function CredentialPromptHost({ api, covered }: { api: PromptApi; covered: boolean }) {
  const queue = useMemo(() => new PromptQueue(api), [api]);
  useEffect(() => queue.connect(), [queue]);
  const state = useStore(queue);
  const current = currentPrompt(state);
  const open = hasOpen(state);
  const opener = useRef<HTMLElement | null>(null);

  // Remembered before the dialog takes the focus, so it can go back afterwards.
  if (open && opener.current === null && typeof document !== 'undefined') {
    opener.current = (document.activeElement as HTMLElement | null) ?? null;
  }
  useEffect(() => {
    if (current || open || covered) return;
    if (opener.current?.isConnected) opener.current.focus();
    opener.current = null;
  }, [current, open, covered]);

  return (
    <>
      {noticePrompts(state).map((n) => (
        <div key={n.id} className="vorn-prompt-notice" role="status">
          {PROMPT_TEXTS.notice}
        </div>
      ))}
      {current && (
        <CredentialDialog key={`${current.id}:${current.attempt}`} prompt={current} covered={covered} answer={(a) => queue.answer(a)} />
      )}
    </>
  );
}

function CredentialDialog({
  prompt,
  covered,
  answer,
}: {
  prompt: CredentialPrompt;
  covered: boolean;
  answer: (a: CredentialAnswer) => Promise<boolean>;
}) {
  const [fields, setFields] = useState({ username: prompt.username ?? '', secret: '', remember: false });
  const [sending, setSending] = useState(false);
  const [sendFailed, setSendFailed] = useState(false);
  const inFlight = useRef(0);
  const box = useRef<HTMLDivElement>(null);
  const userField = useRef<HTMLInputElement>(null);
  const secretField = useRef<HTMLInputElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  useFocusTrap(box, !covered);

  const send = (a: CredentialAnswer, busy: boolean) => {
    inFlight.current += 1;
    if (busy) {
      setSending(true);
      setSendFailed(false);
    }
    setFields((f) => ({ ...f, secret: '' }));
    answer(a).then((ok) => {
      if (ok) return;
      inFlight.current -= 1;
      if (inFlight.current === 0) setSending(false);
      setSendFailed(true);
    });
  };
  const submit = () => {
    if (sending) return;
    const a = submitAnswer(prompt, fields);
    if (a) send(a, true);
  };
  const trust = () => {
    if (!sending) send({ kind: 'yes' }, true);
  };
  const cancel = () => send({ kind: 'cancel' }, false);

  const actions = useRef({ submit, cancel });
  actions.current = { submit, cancel };

  useEffect(() => {
    if (covered || box.current?.contains(document.activeElement)) return;
    const where = firstFocus(prompt);
    (where === 'cancel' ? cancelButton : where === 'username' ? userField : secretField).current?.focus();
  }, [covered, prompt]);

  useEffect(() => {
    if (covered) return;
    const onKey = (e: KeyboardEvent) => {
      const act = keyAction(e.key, document.activeElement instanceof HTMLButtonElement);
      if (act === 'pass') return;
      e.stopPropagation();
      if (act === 'cancel') {
        e.preventDefault();
        actions.current.cancel();
      } else if (act === 'submit') {
        e.preventDefault();
        actions.current.submit();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [covered]);

  const title = promptTitle(prompt);
  const remember = rememberLine(prompt);
  const hostKey = prompt.kind === 'hostKey';
  return (
    <div className="vorn-backdrop vorn-prompt-backdrop" inert={covered || undefined}>
      <div ref={box} className="vorn-dialog vorn-prompt" role="dialog" aria-modal="true" aria-label={title} tabIndex={-1}>
        <h2 className="text-lg font-semibold">{title}</h2>
        <div className="vorn-prompt-subtitle">{promptSubtitle(prompt)}</div>
        {prompt.kind === 'secret' && prompt.text !== null && <pre className="vorn-prompt-mono">{prompt.text}</pre>}
        {prompt.kind === 'passphrase' && prompt.keyFile !== null && <div className="vorn-prompt-mono">{prompt.keyFile}</div>}
        {sendFailed && <div role="alert" className="vorn-prompt-alert">{PROMPT_TEXTS.sendFailed}</div>}
        {prompt.kind === 'passphrase' && prompt.attempt > 1 && (
          <div role="alert" className="vorn-prompt-alert">{PROMPT_TEXTS.wrongPassphrase}</div>
        )}
        {hostKey ? (
          <div className="vorn-prompt-hostkey">
            <p>{PROMPT_TEXTS.firstConnection}</p>
            {prompt.keyType !== null && (
              <div>
                <span>{PROMPT_TEXTS.keyType}</span> <span className="vorn-prompt-select">{prompt.keyType}</span>
              </div>
            )}
            {prompt.fingerprint !== null && (
              <div>
                <span>{PROMPT_TEXTS.fingerprint}</span> <span className="vorn-prompt-select vorn-prompt-mono">{prompt.fingerprint}</span>
              </div>
            )}
          </div>
        ) : (
          <>
            {prompt.kind === 'username' && (
              <label className="vorn-prompt-field">
                <span>{PROMPT_TEXTS.username}</span>
                <input
                  ref={userField}
                  value={fields.username}
                  autoComplete="off"
                  spellCheck={false}
                  onChange={(e) => {
                    const username = e.target.value;
                    setFields((f) => ({ ...f, username }));
                  }}
                />
              </label>
            )}
            <label className="vorn-prompt-field">
              <span>{secretLabel(prompt)}</span>
              <input
                ref={secretField}
                type="password"
                value={fields.secret}
                autoComplete="off"
                onChange={(e) => {
                  const secret = e.target.value;
                  setFields((f) => ({ ...f, secret }));
                }}
              />
            </label>
          </>
        )}
        {remember && 'offer' in remember && (
          <label className="vorn-prompt-remember">
            <input
              type="checkbox"
              checked={fields.remember}
              onChange={(e) => {
                const on = e.target.checked;
                setFields((f) => ({ ...f, remember: on }));
              }}
            />
            <span>{remember.offer}</span>
            <span className="vorn-prompt-note">{remember.note}</span>
          </label>
        )}
        {remember && 'saved' in remember && <div className="vorn-prompt-note">{remember.saved}</div>}
        <div className="vorn-row-gap vorn-end">
          <button ref={cancelButton} type="button" className="vorn-button" onClick={cancel}>
            {PROMPT_TEXTS.cancel}
          </button>
          <button
            type="button"
            className="vorn-button vorn-button-primary"
            disabled={sending || !canSubmit(prompt, fields)}
            onClick={hostKey ? trust : submit}
          >
            {primaryLabel(prompt)}
          </button>
        </div>
      </div>
    </div>
  );
}
