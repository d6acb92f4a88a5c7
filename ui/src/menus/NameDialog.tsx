// The small popover that asks for one name: aliases, and later group names.

import { useEffect, useRef, useState } from 'react';
import { useLatest } from '../lib/latest';
import { useEscape } from '../kit/dialog';
import { nameProblem } from './repoMenu';

export interface NameDialogProps {
  title: string;
  field: string;
  submit: string;
  initial: string;
  at: { x: number; y: number };
  onSubmit: (text: string) => void;
  onClose: () => void;
}

export function NameDialog(p: NameDialogProps) {
  const [text, setText] = useState(p.initial);
  const ref = useRef<HTMLFormElement>(null);
  const input = useRef<HTMLInputElement>(null);
  useEscape(p.onClose);
  const onClose = useLatest(p.onClose);
  useEffect(() => {
    input.current?.select();
    const outside = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose.current();
    };
    window.addEventListener('pointerdown', outside, true);
    return () => window.removeEventListener('pointerdown', outside, true);
  }, [onClose]);
  const problem = nameProblem(text);
  const off = text.trim() === '' || problem !== null;
  return (
    <form
      ref={ref}
      role="dialog"
      aria-label={p.title}
      className="vorn-menu vorn-name-dialog"
      style={{ position: 'fixed', left: p.at.x, top: p.at.y, zIndex: 70, padding: 12, display: 'flex', flexDirection: 'column', gap: 8, width: 280 }}
      onSubmit={(e) => {
        e.preventDefault();
        if (!off) p.onSubmit(text.trim());
      }}
    >
      <h3 className="font-semibold text-sm">{p.title}</h3>
      <input ref={input} className="vorn-input" aria-label={p.field} placeholder={p.field} value={text} onChange={(e) => setText(e.target.value)} />
      {problem && <span className="text-xs" style={{ color: 'var(--negative)' }}>{problem}</span>}
      <button type="submit" className="vorn-button vorn-button-primary" disabled={off}>
        {p.submit}
      </button>
    </form>
  );
}
