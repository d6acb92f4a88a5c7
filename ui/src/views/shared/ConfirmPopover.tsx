// The question every destructive action asks: Cancel takes the focus, Escape cancels and a
// press outside dismisses.

import { useEffect, useRef, type CSSProperties } from 'react';
import { CANCEL } from '../texts';
import { Icon } from './Icon';

export interface ConfirmPopoverProps {
  text: string;
  confirmLabel: string;
  at: { x: number; y: number };
  busy?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  onDismiss: () => void;
}

export function ConfirmPopover({ text, confirmLabel, at, busy = false, onConfirm, onCancel, onDismiss }: ConfirmPopoverProps) {
  const ref = useRef<HTMLDivElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const handlers = useRef({ onCancel, onDismiss });
  handlers.current = { onCancel, onDismiss };

  useEffect(() => {
    cancelRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      handlers.current.onCancel();
    };
    const outside = (e: Event) => {
      if (ref.current && e.target instanceof Node && !ref.current.contains(e.target)) handlers.current.onDismiss();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('pointerdown', outside, true);
    document.addEventListener('focusin', outside, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('pointerdown', outside, true);
      document.removeEventListener('focusin', outside, true);
    };
  }, []);

  const left = Math.max(8, Math.min(at.x, window.innerWidth - 328));
  const top = Math.max(8, Math.min(at.y, window.innerHeight - 120));
  const style: CSSProperties = { left, top };
  return (
    <div ref={ref} className="vorn-popover vorn-confirm" role="alertdialog" aria-label={text} style={style}>
      <p>{text}</p>
      <div className="vorn-row-gap vorn-end">
        <button ref={cancelRef} type="button" className="vorn-button vorn-button-quiet" onClick={onCancel}>
          <Icon name="close" size={12} />
          {CANCEL}
        </button>
        <button type="button" className="vorn-button vorn-button-danger" disabled={busy} onClick={onConfirm}>
          {confirmLabel}
        </button>
      </div>
    </div>
  );
}
