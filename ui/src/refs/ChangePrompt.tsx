// The box asking what the AI tool should do with some commits; "Send" hands the change
// prompt to the AI terminal. It goes away by itself when the AI terminal cannot take a
// prompt any more, or when the picked commits it was opened for change.

import { useEffect, useRef, useState } from 'react';
import { usePopoverClose } from '../kit/dialog';
import { CHANGE_MAX_LENGTH, changePromptGone, changeSendable, entryTexts, isSendKey, type ChangeRequest } from '../model/terminal/entry';

export interface ChangePromptProps {
  request: ChangeRequest;
  ai: string;
  /** Why the AI terminal cannot take a prompt now, or null. */
  reason: string | null;
  /** The commits picked now. */
  picks: readonly string[];
  at: { x: number; y: number };
  opener: HTMLElement | null;
  onSend(text: string): void;
  onCancel(): void;
  onDismiss(): void;
}

export function ChangePrompt({ request, ai, reason, picks, at, opener, onSend, onCancel, onDismiss }: ChangePromptProps) {
  const t = entryTexts(ai);
  const n = request.shas.length;
  const [text, setText] = useState('');
  const box = useRef<HTMLFormElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  usePopoverClose(box, onCancel, onDismiss, opener);
  useEffect(() => field.current?.focus(), []);
  const gone = changePromptGone(request, reason, picks);
  useEffect(() => {
    if (gone) onDismiss();
  // eslint-disable-next-line react-hooks/exhaustive-deps -- dismisses once, when what the prompt was about goes; the dismissal is the one of that render
  }, [gone]);
  const sendable = changeSendable(text);
  const send = () => {
    if (sendable) onSend(text);
  };
  return (
    <form
      ref={box}
      role="dialog"
      aria-label={t.changeTitle(n)}
      className="vorn-menu vorn-name-dialog"
      data-change-prompt=""
      style={{ position: 'fixed', left: Math.max(8, Math.min(at.x, window.innerWidth - 380)), top: Math.max(8, Math.min(at.y, window.innerHeight - 260)), zIndex: 70, padding: 12, display: 'flex', flexDirection: 'column', gap: 8, width: 360 }}
      onSubmit={(e) => {
        e.preventDefault();
        send();
      }}
    >
      <h3 className="font-semibold text-sm">{t.changeTitle(n)}</h3>
      <label className="text-sm" htmlFor={`vorn-change-${request.shas[0]}`}>
        {t.changeLabel(n)}
      </label>
      <textarea
        ref={field}
        id={`vorn-change-${request.shas[0]}`}
        className="vorn-input"
        rows={4}
        maxLength={CHANGE_MAX_LENGTH}
        placeholder={t.changePlaceholder(n)}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (!isSendKey({ ...e, isComposing: e.nativeEvent.isComposing })) return;
          e.preventDefault();
          send();
        }}
      />
      <div className="vorn-row-gap vorn-end">
        <button type="button" className="vorn-button vorn-button-quiet" onClick={onCancel}>
          {t.cancel}
        </button>
        <button type="submit" className="vorn-button vorn-button-primary" disabled={!sendable}>
          {t.send}
        </button>
      </div>
    </form>
  );
}
