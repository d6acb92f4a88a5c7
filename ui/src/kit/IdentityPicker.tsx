// The identity picker: a button showing the current choice that opens a list box of
// options in groups, driven by keys or the pointer.

import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { classNames } from '../lib/misc';
import { AvatarBubble } from './SmallViews';

export interface IdentityOption {
  key: string;
  name: string;
  avatar: string | null;
  title: string;
  tags: string[];
  line2: string | null;
}

export interface IdentityGroup {
  label: string;
  options: IdentityOption[];
}

export interface IdentityChoice {
  name: string | null;
  avatar: string | null;
  tag: string | null;
  email: string | null;
  via: string | null;
}

export interface IdentityPickerProps {
  label: string;
  groups: IdentityGroup[];
  selected: string | null;
  current: IdentityChoice;
  look: 'inline' | 'boxed' | 'chip';
  disabled?: boolean;
  /** Answers true to keep the list open after the pick. */
  onPick: (key: string) => boolean | void;
  /** Whether picking the option already selected is still handed over. */
  pickSelected?: boolean;
  footer?: (close: () => void) => ReactNode;
  /** The button's picture, larger where the picker stands in for an author line. */
  avatarSize?: 20 | 32;
}

let pickers = 0;

export function IdentityPicker(p: IdentityPickerProps) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [above, setAbove] = useState(p.look === 'chip');
  const button = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const id = useRef(`vorn-identity-${++pickers}`).current;
  const options = p.groups.flatMap((g) => g.options);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };

  useLayoutEffect(() => {
    if (!open) return;
    const at = options.findIndex((o) => o.key === p.selected);
    setHighlight(Math.max(0, at));
    if (p.look !== 'chip' && button.current && box.current) {
      const r = button.current.getBoundingClientRect();
      setAbove(r.bottom + box.current.offsetHeight > window.innerHeight && r.top > box.current.offsetHeight);
    }
    box.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- on opening only: the highlight and the side are set then, and the keys move them after
  }, [open]);

  useLayoutEffect(() => {
    if (open) box.current?.querySelector(`[data-index="${highlight}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [highlight, open]);

  useEffect(() => {
    if (!open) return;
    const outside = (e: Event) => {
      const t = e.target as Node;
      if (!box.current?.contains(t) && !button.current?.contains(t)) close(false);
    };
    document.addEventListener('pointerdown', outside, true);
    document.addEventListener('focusin', outside, true);
    return () => {
      document.removeEventListener('pointerdown', outside, true);
      document.removeEventListener('focusin', outside, true);
    };
  }, [open]);

  const pick = (key: string) => {
    if (key === p.selected && !p.pickSelected) {
      close(true);
      return;
    }
    if (!p.onPick(key)) close(true);
  };

  const onKey = (e: KeyboardEvent) => {
    const last = options.length - 1;
    const moves: Record<string, number> = { ArrowDown: Math.min(last, highlight + 1), ArrowUp: Math.max(0, highlight - 1), Home: 0, End: last };
    if (e.key in moves) setHighlight(moves[e.key]!);
    else if (e.key === 'Enter' || e.key === ' ') {
      if (!e.repeat && options[highlight]) pick(options[highlight]!.key);
    } else if (e.key === 'Escape') close(true);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  const c = p.current;
  const tooltip = p.look === 'chip' ? [c.email, c.tag, c.via].filter(Boolean).join(' · ') : undefined;
  let index = -1;
  return (
    <span className={classNames('vorn-identity', `vorn-identity-${p.look}`)}>
      <button
        ref={button}
        type="button"
        className="vorn-identity-button"
        aria-label={p.label}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        title={tooltip}
        onClick={() => !p.disabled && setOpen((o) => !o)}
        aria-disabled={p.disabled || undefined}
      >
        {c.name !== null ? <AvatarBubble name={c.name} url={c.avatar} size={p.look === 'chip' ? 18 : (p.avatarSize ?? 20)} /> : <span className="vorn-avatar vorn-avatar-empty" />}
        <span className="vorn-identity-name">{c.name}</span>
        {p.look !== 'chip' && c.tag && <span className="vorn-badge">{c.tag}</span>}
        {p.look !== 'chip' && c.email && <span className="text-muted-foreground">{c.email}</span>}
        {p.look !== 'chip' && c.via && <span className="vorn-identity-via text-muted-foreground">{c.via}</span>}
      </button>
      {open && (
        <div ref={box} id={id} role="listbox" tabIndex={-1} aria-label={p.label} className={classNames('vorn-identity-list', above ? 'vorn-above' : 'vorn-below')} onKeyDown={onKey}>
          {p.groups.map((g) => (
            <div key={g.label} role="group" aria-label={g.label}>
              <div className="vorn-rail-heading">{g.label}</div>
              {g.options.map((o) => {
                index++;
                const i = index;
                return (
                  <div
                    key={o.key}
                    role="option"
                    data-index={i}
                    aria-selected={o.key === p.selected}
                    className={classNames('vorn-identity-option', i === highlight && 'vorn-selected')}
                    onPointerMove={() => i !== highlight && setHighlight(i)}
                    onClick={() => pick(o.key)}
                  >
                    <AvatarBubble name={o.name} url={o.avatar} size={20} />
                    <span className="vorn-menu-text">
                      <span>
                        {o.title}
                        {o.tags.map((t) => (
                          <span key={t} className="vorn-badge">
                            {t}
                          </span>
                        ))}
                      </span>
                      {o.line2 && <span className="vorn-menu-reason">{o.line2}</span>}
                    </span>
                  </div>
                );
              })}
            </div>
          ))}
          {p.footer?.(() => close(true))}
        </div>
      )}
    </span>
  );
}
