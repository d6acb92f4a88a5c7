// The release notes of one version in a modal dialog.

import { useEffect, useRef } from 'react';
import '../dialogs/dialogs.css';
import { useEscape, useFocusTrap } from '../kit/dialog';
import { noteDate, type ReleaseNotes } from '../model/whatsnew/notes';
import { WHATS_NEW } from '../model/whatsnew/texts';

export interface WhatsNewProps {
  version: string;
  notes: ReleaseNotes | null;
  updatedFrom: string | null;
  /** Checking again for an offered release's notes; null when no retry is possible. */
  retry?: { run: () => void; disabled: boolean } | null;
  onClose: () => void;
}

export function WhatsNewDialog({ version, notes, updatedFrom, retry, onClose }: WhatsNewProps) {
  const ref = useRef<HTMLDivElement>(null);
  const close = useRef<HTMLButtonElement>(null);
  useEscape(onClose);
  useFocusTrap(ref);
  useEffect(() => close.current?.focus(), []);
  const date = notes?.date ? noteDate(notes.date) : null;
  return (
    <div className="vorn-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={ref} className="vorn-dialog vorn-whats-new" role="dialog" aria-modal="true" aria-label={WHATS_NEW.title(version)}>
        <header className="vorn-row-gap">
          <h2 className="text-lg font-semibold">{WHATS_NEW.title(version)}</h2>
          <button type="button" className="vorn-button vorn-button-quiet vorn-push" aria-label={WHATS_NEW.closeLabel} onClick={onClose}>
            ×
          </button>
        </header>
        <div className="vorn-whats-new-body" role="region" aria-label={WHATS_NEW.body} tabIndex={0}>
          {!notes && <p>{WHATS_NEW.unreadable}</p>}
          {!notes && retry && (
            <button type="button" className="vorn-button" disabled={retry.disabled} onClick={retry.run}>
              {WHATS_NEW.tryAgain}
            </button>
          )}
          {notes && updatedFrom && <span className="vorn-pill">{WHATS_NEW.updatedFrom(updatedFrom)}</span>}
          {notes?.groups.map((g) => (
            <section key={g.kind}>
              <h3 className="font-semibold">{WHATS_NEW.headings[g.kind]}</h3>
              <ul>
                {g.items.map((item, i) => (
                  <li key={i}>
                    <div>{item.text}</div>
                    {item.detail && <div className="text-muted-foreground">{item.detail}</div>}
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </div>
        <footer className="vorn-row-gap">
          <span className="text-muted-foreground">{date ? `${version} · ${date}` : version}</span>
          <button ref={close} type="button" className="vorn-button vorn-button-primary vorn-push" onClick={onClose}>
            {WHATS_NEW.close}
          </button>
        </footer>
      </div>
    </div>
  );
}
