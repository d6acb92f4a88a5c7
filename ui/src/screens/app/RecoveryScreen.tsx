// What the window shows when the interface itself failed to render.

import { useEffect, useRef, useState } from 'react';
import type { Api } from '../../api/client';
import { errorSentence } from '../../lib/error';
import { showLogs, showWindowNow } from '../../model/app/desktop';
import { Logo } from '../../launch/LogoMark';
import { detectPlatform } from '../../lib/platform';
import { WindowControls } from './WindowControls';
import { RELOAD_WINDOW, REPORT_PROBLEM, SHOW_LOGS, WINDOW_FAILED_BODY, WINDOW_FAILED_TITLE } from '../../kit/texts';

export function RecoveryScreen({ api, report }: { api: Pick<Api, 'showWindow' | 'showLogs' | 'windowAction'>; report?: () => void }) {
  const reload = useRef<HTMLButtonElement>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const windows = detectPlatform(navigator.userAgent) === 'windows';
  useEffect(() => {
    reload.current?.focus();
    showWindowNow(api);
  }, [api]);
  return (
    <div className="vorn-recovery bg-background" role="alert">
      {windows && (
        <>
          <div className="vorn-drag-strip" />
          <WindowControls api={api} maximized={false} focused />
        </>
      )}
      <div className="vorn-recovery-content">
        <Logo />
        <h1 className="text-xl font-semibold">{WINDOW_FAILED_TITLE}</h1>
        <p className="text-muted-foreground">{WINDOW_FAILED_BODY}</p>
        <div className="vorn-row-gap">
          <button ref={reload} type="button" className="vorn-button vorn-button-primary" onClick={() => location.reload()}>
            {RELOAD_WINDOW}
          </button>
          <button
            type="button"
            className="vorn-button"
            onClick={() => {
              void showLogs(api).then((kind) => kind && setFailure(errorSentence(kind)));
            }}
          >
            {SHOW_LOGS}
          </button>
          {report && (
            <button type="button" className="vorn-button" onClick={report}>
              {REPORT_PROBLEM}
            </button>
          )}
        </div>
        {failure && <p className="vorn-caution">{failure}</p>}
      </div>
    </div>
  );
}
