// The update card of the about section and the check row under it, with where the focus
// goes when the card changes.

import { useLayoutEffect, useRef } from 'react';
import { classNames } from '../../lib/misc';
import { Spinner } from '../../kit/Spinner';
import { relativeTime } from '../../kit/time';
import { aboutCard, checkRow, downloadAmount, isChecking, type AboutCard, type UpdateView } from '../../model/app/updates';
import { UPDATE_TEXTS as U } from '../../model/app/texts';

export interface UpdatePanelProps {
  view: UpdateView;
  /** The running version. */
  version: string;
  nowMs: number;
  onCheck: () => void;
  onDownload: () => void;
  onCancel: () => void;
  onRestart: () => void;
  onLater: () => void;
  onWhatsNew: (version: string) => void;
}

const TONE: Partial<Record<AboutCard['kind'], string>> = { downloadFailed: 'negative', installFailed: 'negative' };

export function UpdatePanel(p: UpdatePanelProps) {
  const card = aboutCard(p.view);
  const checking = isChecking(p.view);
  const row = checkRow(p.view, p.nowMs, relativeTime);
  const checkButton = useRef<HTMLButtonElement>(null);
  const primary = useRef<HTMLButtonElement>(null);
  const before = useRef({ kind: card.kind, checking });

  // A check's end brings a lost focus (or the check button's) back to the check button; a
  // focus lost otherwise goes to the new card's primary button.
  useLayoutEffect(() => {
    const was = before.current;
    before.current = { kind: card.kind, checking };
    if (was.kind === card.kind) return;
    const active = document.activeElement;
    const lost = active === null || active === document.body || !active.isConnected;
    if (was.checking && (lost || active === checkButton.current)) checkButton.current?.focus();
    else if (lost) (primary.current ?? checkButton.current)?.focus();
  // eslint-disable-next-line react-hooks/exhaustive-deps -- moves the focus only when the card's kind changes; the ref keeps what it was
  }, [card.kind]);
  useLayoutEffect(() => {
    if (!checking) return;
    before.current = { ...before.current, checking: true };
  }, [checking]);

  const restarting = card.kind === 'restarting';
  const whatsNew = (version: string) => (
    <button type="button" className="vorn-link" onClick={() => p.onWhatsNew(version)}>
      {U.whatsNew(version)}
    </button>
  );
  const body = (() => {
    switch (card.kind) {
      case 'available':
        return {
          title: U.available(card.version),
          detail: U.youHave(p.version),
          actions: (
            <>
              <button ref={primary} type="button" className="vorn-button vorn-button-primary" onClick={p.onDownload}>
                {U.downloadInstall}
              </button>
              {whatsNew(card.version)}
            </>
          ),
        };
      case 'downloading':
        return {
          title: U.downloading(card.version, card.percent),
          detail: <progress className="vorn-update-progress" max={card.total ?? undefined} value={card.total ? Math.min(card.received, card.total) : undefined} aria-label={U.downloading(card.version, card.percent)} />,
          actions: (
            <>
              <button ref={primary} type="button" className="vorn-button" onClick={p.onCancel}>
                {U.cancel}
              </button>
              <span className="text-muted-foreground text-xs">{downloadAmount(card.received, card.total)}</span>
            </>
          ),
        };
      case 'downloadFailed':
      case 'installFailed':
        return {
          title: card.kind === 'downloadFailed' ? U.downloadFailed : U.installFailed,
          detail: U.unchanged(p.version),
          actions: (
            <button ref={primary} type="button" className="vorn-button vorn-button-primary" onClick={p.onDownload}>
              {U.tryAgain}
            </button>
          ),
        };
      case 'ready':
        if (card.collapsed) return null;
        return {
          title: U.ready(card.version),
          detail: (
            <>
              {U.restartDetail}
              {card.refused && <span className="vorn-update-caution">{U.refused}</span>}
            </>
          ),
          actions: (
            <>
              <button ref={primary} type="button" className="vorn-button vorn-button-primary" onClick={p.onRestart}>
                {U.restartToUpdate}
              </button>
              <button type="button" className="vorn-button" onClick={p.onLater}>
                {U.later}
              </button>
              {whatsNew(card.version)}
            </>
          ),
        };
      case 'restarting':
        return {
          title: U.ready(card.version),
          detail: U.installing(card.version),
          actions: (
            <button type="button" className="vorn-button" disabled>
              {U.restarting}
            </button>
          ),
        };
      default:
        return null;
    }
  })();

  return (
    <>
      {body && (
        <section className="vorn-update-card" data-update-card={card.kind} data-tone={TONE[card.kind]} aria-label={typeof body.title === 'string' ? body.title : undefined}>
          <span className="vorn-update-dot" aria-hidden="true" />
          <div className="vorn-update-main">
            <p className="vorn-update-title font-semibold">{body.title}</p>
            <div className="vorn-update-detail text-muted-foreground">{body.detail}</div>
            <div className="vorn-row-gap">{body.actions}</div>
          </div>
        </section>
      )}
      <div className="vorn-update-check">
        <div className="vorn-row-gap">
          <button ref={checkButton} type="button" className="vorn-button" data-check-updates disabled={checking || restarting} onClick={p.onCheck}>
            {checking ? (
              <>
                <Spinner size={12} /> {U.checking}
              </>
            ) : (
              U.check
            )}
          </button>
          {row.text !== null && <span className={classNames(row.caution ? 'vorn-caution' : 'text-muted-foreground')}>{row.text}</span>}
        </div>
        {row.auto && <p className="text-muted-foreground text-xs">{U.auto}</p>}
      </div>
    </>
  );
}
