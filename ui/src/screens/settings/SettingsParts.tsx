// What the settings sections share: the write every change goes through, and the page's
// controls (a labelled row, a radio group of cards or segments, a switch).

import { useRef, type KeyboardEvent, type ReactNode } from 'react';
import type { VornErrorKind } from '../../lib/error';
import { classNames } from '../../lib/misc';

/** A write: none on success, else the failure's kind. */
export type Write = (run: () => Promise<unknown>) => Promise<VornErrorKind | null>;

export function Row({ label, hint, children, stacked, trailing }: { label: string; hint?: ReactNode; children: ReactNode; stacked?: boolean; trailing?: ReactNode }) {
  return (
    <div className={classNames('vorn-settings-row', stacked && 'vorn-stacked')}>
      <div className="vorn-settings-label">
        <span className="font-semibold">{label}</span>
        {hint && <span className="text-muted-foreground text-xs">{hint}</span>}
      </div>
      <div className="vorn-settings-control">
        {children}
        {trailing}
      </div>
    </div>
  );
}

/** A radio group drawn as cards or segments: arrows move the selection, wrapping. */
export function Choices<T extends string>({ label, options, value, onChoose, cards }: { label: string; options: readonly { value: T; label: string; picture?: ReactNode }[]; value: T; onChoose: (v: T) => void; cards?: boolean }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const at = options.findIndex((o) => o.value === value);
  const onKey = (e: KeyboardEvent) => {
    const step = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    const next = (at + step + options.length) % options.length;
    onChoose(options[next]!.value);
    refs.current[next]?.focus();
  };
  return (
    <div role="radiogroup" aria-label={label} className={cards ? 'vorn-cards' : 'vorn-segments'} onKeyDown={onKey}>
      {options.map((o, i) => (
        <button
          key={o.value}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          tabIndex={o.value === value ? 0 : -1}
          className={classNames(cards ? 'vorn-choice-card' : 'vorn-segment', o.value === value && 'vorn-picked')}
          onClick={() => onChoose(o.value)}
        >
          {o.picture}
          <span>{o.label}</span>
        </button>
      ))}
    </div>
  );
}

export function Switch({ label, on, onChange, disabled }: { label: string; on: boolean; onChange: (on: boolean) => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      className={classNames('vorn-switch-toggle', on && 'vorn-on')}
      onClick={() => onChange(!on)}
      onKeyDown={(e) => {
        if (e.key === ' ') {
          e.preventDefault();
          onChange(!on);
        }
      }}
    >
      <span />
    </button>
  );
}
