// The terminal drawer at the bottom of a repository view: its resize handle, the header
// with the session tabs and buttons, the error strip and one pane per session.

import { useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { useSyncExternalStore } from 'react';
import { errorSentence } from '../lib/error';
import { classNames } from '../lib/misc';
import { pageStorage } from '../lib/storage';
import type { KeyPlatform, Keymap } from '../model/app/keys';
import { dragStarted, keyResize, MIN_DRAWER_HEIGHT, storeFraction, storedFraction, type AiGate, type TerminalDrawer as DrawerState } from '../model/terminal/drawer';
import { isExited, useActiveTerminal, useTerminalError, useTerminalSessions } from '../model/terminal/sessions';
import { TerminalPane } from './TerminalPane';
import { AiConsent } from '../kit/AiConsent';
import type { AiProvider } from '../lib/errorTexts';
import './terminal.css';
import { SESSION_TEXTS as T } from '../model/terminal/texts';

export interface TerminalDrawerProps {
  drawer: DrawerState;
  /** The repository view is the active tab. */
  active: boolean;
  /** The repository's AI tool, when the view knows one; the consent names the repository and the account. */
  ai: { name: string; provider: AiProvider; login: string | null; repository: string; gate: AiGate } | null;
  keymap: Keymap;
  platform: KeyPlatform;
  /** Puts the focus on the repository's graph. */
  focusGraph: () => void;
  motion: boolean;
}

export function TerminalDrawer({ drawer, active, ai, keymap, platform, focusGraph, motion }: TerminalDrawerProps) {
  const { open, consentPending } = useSyncExternalStore(drawer.subscribe, drawer.get, drawer.get);
  // The consent hangs from the AI button that asked, else from Start.
  const startButton = useRef<HTMLButtonElement>(null);
  const asker = useRef<HTMLElement | null>(null);
  const store = drawer.store;
  const sessions = useTerminalSessions(store);
  const current = useActiveTerminal(store);
  const error = useTerminalError(store);
  const root = useRef<HTMLDivElement>(null);
  const [fraction, setFraction] = useState(() => storedFraction(pageStorage()));
  const drag = useRef<{ x: number; y: number; height: number; moving: boolean; frame: number | null } | null>(null);

  useLayoutEffect(() => {
    if (!open && root.current?.contains(document.activeElement)) focusGraph();
  // eslint-disable-next-line react-hooks/exhaustive-deps -- when the drawer closes holding the focus, the graph takes it
  }, [open]);

  const parentHeight = () => root.current?.parentElement?.clientHeight ?? 0;
  const setHeight = (height: number) => {
    const parent = parentHeight();
    if (parent > 0) setFraction(Math.max(MIN_DRAWER_HEIGHT, height) / parent);
  };
  const keep = () => {
    const parent = parentHeight();
    const height = root.current?.getBoundingClientRect().height ?? 0;
    if (parent > 0 && height > 0) {
      const f = height / parent;
      setFraction(f);
      storeFraction(pageStorage(), f);
    }
  };

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !root.current) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    e.preventDefault();
    document.body.style.userSelect = 'none';
    drag.current = { x: e.clientX, y: e.clientY, height: root.current.getBoundingClientRect().height, moving: false, frame: null };
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    if (!d.moving && !dragStarted(e.clientX - d.x, e.clientY - d.y)) return;
    d.moving = true;
    const height = d.height + (d.y - e.clientY);
    if (d.frame !== null) cancelAnimationFrame(d.frame);
    d.frame = requestAnimationFrame(() => {
      d.frame = null;
      setHeight(height);
    });
  };
  const endDrag = () => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    document.body.style.userSelect = '';
    if (d.frame !== null) cancelAnimationFrame(d.frame);
    if (d.moving) requestAnimationFrame(keep);
  };
  const onHandleKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const height = root.current?.getBoundingClientRect().height ?? 0;
    const next = keyResize(e, height);
    if (next === null) return;
    e.preventDefault();
    setHeight(next);
    requestAnimationFrame(keep);
  };

  const full = sessions.length >= 8;
  const fullReason = full ? T.full : undefined;
  const startAi = (resume: boolean, button: HTMLElement) => {
    if (!ai) return;
    asker.current = button;
    drawer.withAi(() => void store.open({ kind: 'ai', resume, prompt: null }), ai.gate);
  };
  const consentOpener = asker.current?.isConnected ? asker.current : startButton.current;
  const errorText = error === null ? null : error === 'full' ? T.full : errorSentence(error);

  return (
    <div
      ref={root}
      className={classNames('vorn-terminal-drawer', motion && 'vorn-pane-in')}
      data-terminal
      hidden={!open}
      style={{ height: `${fraction * 100}%`, minHeight: MIN_DRAWER_HEIGHT }}
    >
      <div
        className="vorn-terminal-handle"
        role="separator"
        aria-orientation="horizontal"
        aria-label={T.resize}
        aria-valuenow={Math.round(fraction * 100)}
        tabIndex={0}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onLostPointerCapture={endDrag}
        onKeyDown={onHandleKey}
      />
      <div className="vorn-terminal-header">
        <div className="vorn-terminal-tabs" role="tablist" aria-label={T.sessions}>
          {sessions.map((s) => {
            const exited = isExited(s.state) ? s.state : null;
            return (
              <div key={s.key} className={classNames('vorn-terminal-tab', s.key === current && 'is-current', exited && 'is-exited', s.kind === 'ai' && 'is-ai')}>
                <button type="button" role="tab" aria-selected={s.key === current} title={s.title} onClick={() => store.activate(s.key)}>
                  {s.title}
                  {exited && <span className="vorn-terminal-exit">{` ${T.exited(exited.exited)}`}</span>}
                </button>
                <button type="button" className="vorn-terminal-close" aria-label={T.close(s.title)} onClick={() => store.close(s.key)}>
                  ×
                </button>
              </div>
            );
          })}
        </div>
        <button type="button" className="vorn-terminal-button" aria-label={T.newTerminal} title={fullReason ?? T.newTerminal} disabled={full} onClick={() => void store.open({ kind: 'shell' })}>
          +
        </button>
        {ai && (
          <>
            <button ref={startButton} type="button" className="vorn-terminal-button" title={fullReason} disabled={full} onClick={(e) => startAi(false, e.currentTarget)}>
              {T.start(ai.name)}
            </button>
            <button type="button" className="vorn-terminal-button" title={fullReason} disabled={full} onClick={(e) => startAi(true, e.currentTarget)}>
              {T.resume(ai.name)}
            </button>
          </>
        )}
        <button type="button" className="vorn-terminal-button" aria-label={T.hide} title={T.hide} onClick={drawer.hide}>
          ⌄
        </button>
      </div>
      {ai && consentPending && open && (
        <AiConsent
          repository={ai.repository}
          provider={ai.provider}
          login={ai.login}
          opener={consentOpener}
          above
          onAllow={() => {
            asker.current = null;
            void drawer.allow();
          }}
          onCancel={() => {
            asker.current = null;
            drawer.cancel();
          }}
          onDismiss={() => {
            asker.current = null;
            drawer.cancel();
          }}
        />
      )}
      {errorText && (
        <div className="vorn-terminal-error" role="alert">
          <span>{errorText}</span>
          <button type="button" className="vorn-button vorn-button-quiet" onClick={store.clearError}>
            {T.dismiss}
          </button>
        </div>
      )}
      <div className="vorn-terminal-body" role="region" aria-label={T.terminal}>
        {sessions.map((s) => (
          <TerminalPane key={s.key} store={store} sessionKey={s.key} visible={active && s.key === current} shown={active && s.key === current && open} keymap={keymap} platform={platform} />
        ))}
      </div>
    </div>
  );
}
