// The question every destructive action asks: Cancel takes the focus, Escape cancels and a
// press outside dismisses.

import { useEffect, useRef, type CSSProperties } from 'react';
import { CANCEL } from './texts';
import { usePopoverClose } from './dialog';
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
  usePopoverClose(ref, onCancel, onDismiss);
  useEffect(() => cancelRef.current?.focus(), []);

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
