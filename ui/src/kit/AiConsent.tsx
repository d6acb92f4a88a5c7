// The question asked before a repository's data first goes to an AI tool: what is sent,
// to whom and under which account. Cancel takes the focus; Escape cancels and hands the
// focus back to the control that asked; a press or focus outside dismisses.

import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import type { AiProvider } from '../lib/errorTexts';
import { PROVIDER_TEXT } from '../lib/errorTexts';
import { consentPosition } from '../model/ai/consent';
import { aiTexts, consentText } from '../model/ai/texts';
import { usePopoverClose } from './dialog';
import { Icon } from './Icon';
import './ai.css';

export interface AiConsentProps {
  /** The repository's display name. */
  repository: string;
  provider: AiProvider;
  login: string | null;
  /** The control that asked: the question hangs from it and the focus goes back to it. */
  opener: HTMLElement | null;
  onAllow: () => void;
  onCancel: () => void;
  onDismiss: () => void;
  align?: 'right' | 'left';
  above?: boolean;
  /** A fixed point instead of the opener's edge. */
  at?: { x: number; y: number } | null;
}

export function AiConsent({ repository, provider, login, opener, onAllow, onCancel, onDismiss, align = 'right', above = false, at = null }: AiConsentProps) {
  const ref = useRef<HTMLDivElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  usePopoverClose(ref, onCancel, onDismiss, opener);
  // The question stays hidden until it is placed, and a hidden button takes no focus.
  const placed = place !== null;
  useEffect(() => {
    if (placed) cancelRef.current?.focus();
  }, [placed]);
  useLayoutEffect(() => {
    const box = ref.current?.getBoundingClientRect();
    const anchor = opener?.getBoundingClientRect() ?? null;
    setPlace(
      consentPosition(
        { anchor: anchor && { left: anchor.left, right: anchor.right, top: anchor.top, bottom: anchor.bottom }, align, above, at },
        { width: box?.width ?? 320, height: box?.height ?? 140 },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  // eslint-disable-next-line react-hooks/exhaustive-deps -- placed again when the point moves, not when an equal point is made anew
  }, [opener, align, above, at?.x, at?.y]);

  const t = aiTexts(PROVIDER_TEXT[provider]);
  const title = t.allowTitle(repository);
  const style: CSSProperties = place ? { left: place.left, top: place.top } : { left: 0, top: 0, visibility: 'hidden' };
  return (
    <div ref={ref} className="vorn-popover vorn-ai-consent" role="alertdialog" aria-label={title} data-ai-consent="" style={style}>
      <h3 className="vorn-ai-consent-title">
        <Icon name="sparkle" size={14} />
        {title}
      </h3>
      <p>{consentText(provider, login)}</p>
      <div className="vorn-row-gap vorn-end">
        <button ref={cancelRef} type="button" className="vorn-button vorn-button-quiet" onClick={onCancel}>
          {t.cancel}
        </button>
        <button type="button" className="vorn-button vorn-button-primary" onClick={onAllow}>
          {t.allow}
        </button>
      </div>
    </div>
  );
}
