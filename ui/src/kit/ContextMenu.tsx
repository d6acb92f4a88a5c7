// The shared context menu: rows of actions (muted with their reason when disabled),
// separators and submenus, opened at a point and driven by keys or the pointer.

import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import { classNames } from '../lib/misc';
import { placeMenu, placeSubmenu } from '../lib/geometry';
import { Icon, type IconName } from './Icon';
import { swallowRestOfClick } from './clicks';

export type MenuEntry<A> =
  | {
      kind: 'item';
      label: string;
      key: string;
      action: A;
      disabled?: string | null;
      description?: string;
      detail?: string;
      trailing?: string;
      icon?: IconName;
      checked?: boolean;
      danger?: boolean;
      title?: string;
    }
  | { kind: 'separator'; key: string }
  | { kind: 'submenu'; label: string; key: string; entries: MenuEntry<A>[]; disabled?: string | null };

export interface ContextMenuProps<A> {
  entries: MenuEntry<A>[];
  at: { x: number; y: number };
  label: string;
  onChoose: (action: A) => void;
  onClose: (how: 'choice' | 'key' | 'outside') => void;
  opener?: HTMLElement | null;
}

const SUBMENU_HOVER_MS = 150;

const enabledRow = <A,>(e: MenuEntry<A>) => e.kind !== 'separator' && !e.disabled;

function MenuList<A>({
  entries,
  at,
  label,
  onChoose,
  onClose,
  onBack,
  sub,
}: {
  entries: MenuEntry<A>[];
  at: { x: number; y: number; row?: { left: number; right: number; top: number } };
  label: string;
  onChoose: (a: A) => void;
  onClose: (how: 'choice' | 'key' | 'outside') => void;
  onBack?: () => void;
  sub: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<CSSProperties>({ left: at.x, top: at.y, visibility: 'hidden' });
  const [open, setOpen] = useState<{ index: number; row: { left: number; right: number; top: number } } | null>(null);
  const hover = useRef<ReturnType<typeof setTimeout> | null>(null);
  const rows = useRef<Array<HTMLDivElement | null>>([]);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const size = { width: el.offsetWidth, height: el.offsetHeight };
    const win = { width: window.innerWidth, height: window.innerHeight };
    if (at.row) setPlace(placeSubmenu(at.row, size, win));
    else {
      const p = placeMenu(at, size, win);
      setPlace({ left: p.left, top: p.top, transformOrigin: p.origin.replace('-', ' ') });
    }
    const first = entries.findIndex(enabledRow);
    if (first >= 0) rows.current[first]?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- placed and focused once, when the menu opens
  }, []);

  useEffect(() => () => {
    if (hover.current) clearTimeout(hover.current);
  }, []);

  const focusable = entries.map((e, i) => (e.kind === 'separator' ? -1 : i)).filter((i) => i >= 0);
  const move = (from: number, to: 'next' | 'prev' | 'first' | 'last') => {
    const at = focusable.indexOf(from);
    const target =
      to === 'first' ? focusable[0] : to === 'last' ? focusable[focusable.length - 1] : to === 'next' ? focusable[Math.min(focusable.length - 1, at + 1)] : focusable[Math.max(0, at - 1)];
    if (target !== undefined) rows.current[target]?.focus();
  };

  const openSub = (index: number) => {
    const row = rows.current[index]?.getBoundingClientRect();
    if (row) setOpen({ index, row: { left: row.left, right: row.right, top: row.top } });
  };

  const choose = (e: MenuEntry<A>) => {
    if (e.kind !== 'item' || e.disabled) return;
    onChoose(e.action);
    onClose('choice');
  };

  const onKey = (ev: KeyboardEvent, index: number) => {
    const e = entries[index]!;
    switch (ev.key) {
      case 'ArrowDown':
        move(index, 'next');
        break;
      case 'ArrowUp':
        move(index, 'prev');
        break;
      case 'Home':
        move(index, 'first');
        break;
      case 'End':
        move(index, 'last');
        break;
      case 'ArrowRight':
        if (e.kind === 'submenu' && !e.disabled) openSub(index);
        break;
      case 'ArrowLeft':
        if (sub) onBack?.();
        break;
      case 'Enter':
      case ' ':
        if (ev.repeat) break;
        if (e.kind === 'submenu') openSub(index);
        else choose(e);
        break;
      case 'Escape':
        if (sub) onBack?.();
        else onClose('key');
        break;
      case 'Tab':
        onClose('key');
        break;
      default:
        return;
    }
    ev.preventDefault();
    ev.stopPropagation();
  };

  return (
    <div ref={ref} role="menu" aria-label={label} className="vorn-menu" style={{ position: 'fixed', ...place }} data-menu>
      {entries.map((e, i) => {
        if (e.kind === 'separator') return <div key={e.key} role="separator" className="vorn-menu-separator" />;
        const disabled = e.disabled ?? null;
        const icon = e.kind === 'item' ? e.icon : e.entries.find((x) => x.kind === 'item' && x.icon)?.kind === 'item' ? (e.entries.find((x) => x.kind === 'item' && x.icon) as { icon?: IconName }).icon : undefined;
        return (
          <div
            key={e.key}
            ref={(el) => {
              rows.current[i] = el;
            }}
            role="menuitem"
            tabIndex={-1}
            aria-disabled={disabled !== null || undefined}
            aria-haspopup={e.kind === 'submenu' || undefined}
            title={e.kind === 'item' ? e.title : undefined}
            className={classNames('vorn-menu-item', disabled !== null && 'vorn-muted', e.kind === 'item' && e.danger && 'vorn-danger')}
            onKeyDown={(ev) => onKey(ev, i)}
            onPointerEnter={() => {
              rows.current[i]?.focus();
              if (hover.current) clearTimeout(hover.current);
              if (e.kind === 'submenu' && !disabled) hover.current = setTimeout(() => openSub(i), SUBMENU_HOVER_MS);
            }}
            onClick={(ev) => {
              if (e.kind === 'submenu') return void (!disabled && openSub(i));
              if (ev.detail === 1 && !disabled) swallowRestOfClick(ev.nativeEvent);
              choose(e);
            }}
          >
            <span className="vorn-menu-icon">{e.kind === 'item' && e.checked !== undefined ? e.checked && <Icon name="check" size={14} /> : icon && <Icon name={icon} size={14} />}</span>
            <span className="vorn-menu-text">
              <span>
                {e.label}
                {e.kind === 'item' && e.detail && <span className="vorn-menu-detail"> {e.detail}</span>}
              </span>
              {(disabled ?? (e.kind === 'item' ? e.description : undefined)) && <span className="vorn-menu-reason">{disabled ?? (e.kind === 'item' ? e.description : '')}</span>}
            </span>
            {e.kind === 'item' && e.trailing && <span className="vorn-menu-trailing">{e.trailing}</span>}
            {e.kind === 'submenu' && <Icon name="chevronRight" size={12} />}
          </div>
        );
      })}
      {open && entries[open.index]?.kind === 'submenu' && (
        <MenuList
          entries={(entries[open.index] as Extract<MenuEntry<A>, { kind: 'submenu' }>).entries}
          at={{ x: open.row.right, y: open.row.top, row: open.row }}
          label={(entries[open.index] as { label: string }).label}
          onChoose={onChoose}
          onClose={onClose}
          onBack={() => {
            const index = open.index;
            setOpen(null);
            rows.current[index]?.focus();
          }}
          sub
        />
      )}
    </div>
  );
}

export function ContextMenu<A>({ entries, at, label, onChoose, onClose, opener }: ContextMenuProps<A>) {
  const holder = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    let armed = false;
    const frame = requestAnimationFrame(() => (armed = true));
    const outside = (e: Event) => {
      const t = e.target;
      if (!(t instanceof Node) || holder.current?.contains(t) || opener?.contains(t)) return;
      if (e.type === 'scroll' && (!armed || (t instanceof Element && t.closest('[inert]')))) return;
      close.current('outside');
    };
    const blur = () => close.current('outside');
    document.addEventListener('pointerdown', outside, true);
    document.addEventListener('focusin', outside, true);
    document.addEventListener('scroll', outside, true);
    window.addEventListener('blur', blur);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener('pointerdown', outside, true);
      document.removeEventListener('focusin', outside, true);
      document.removeEventListener('scroll', outside, true);
      window.removeEventListener('blur', blur);
      if (opener?.isConnected) opener.focus();
    };
  }, [opener]);

  return (
    <div ref={holder}>
      <MenuList entries={entries} at={at} label={label} onChoose={onChoose} onClose={onClose} sub={false} />
    </div>
  );
}
