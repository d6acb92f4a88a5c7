// The repository switcher: a modal search over every repository the window knows.

import { useEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import '../dialogs/dialogs.css';
import { colourDot } from '../model/groups/groups';
import { classNames } from '../lib/misc';
import { isComposing } from '../model/app/dispatcher';
import { ContextMenu, type MenuEntry } from '../kit/ContextMenu';
import { useEscape } from '../kit/dialog';
import { matchSwitcher, type SwitcherItem } from '../model/switcher/switcher';
import { SWITCHER_TEXTS as T } from '../model/switcher/texts';

export interface SwitcherProps {
  items: readonly SwitcherItem[];
  full: boolean;
  onPick: (path: string, background: boolean) => void;
  onCloneAgain: (path: string, url: string | null) => void;
  onRemove: (path: string) => void;
  onClose: () => void;
}

type MissingAction = 'cloneAgain' | 'remove';

function Label({ item }: { item: SwitcherItem }) {
  const h = item.highlight;
  if (!h || h.in !== 'label') return <>{item.label}</>;
  return (
    <>
      {item.label.slice(0, h.start)}
      <mark>{item.label.slice(h.start, h.end)}</mark>
      {item.label.slice(h.end)}
    </>
  );
}

export function Switcher(props: SwitcherProps) {
  const [query, setQuery] = useState('');
  const [at, setAt] = useState(0);
  const [menu, setMenu] = useState<{ item: SwitcherItem; x: number; y: number } | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const { rows, count } = useMemo(() => matchSwitcher(props.items, query), [props.items, query]);
  const highlighted = Math.min(at, Math.max(0, rows.length - 1));
  useEscape(props.onClose, menu === null);

  const menuClosed = menu === null;
  useEffect(() => field.current?.focus(), [menuClosed]);
  useEffect(() => {
    list.current?.querySelector(`[data-index="${highlighted}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [highlighted]);

  const disabled = (item: SwitcherItem) => props.full && !item.open;

  const choose = (item: SwitcherItem, background: boolean) => {
    if (item.missing) {
      const r = list.current?.querySelector(`[data-path="${CSS.escape(item.path)}"]`)?.getBoundingClientRect();
      setMenu({ item, x: r?.left ?? 0, y: r?.bottom ?? 0 });
      return;
    }
    if (disabled(item)) return;
    props.onPick(item.path, background);
  };

  const onKey = (e: KeyboardEvent) => {
    if (isComposing(e.nativeEvent)) return;
    const last = rows.length - 1;
    const to = e.key === 'ArrowDown' ? highlighted + 1 : e.key === 'ArrowUp' ? highlighted - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? last : null;
    if (to !== null) {
      e.preventDefault();
      setAt(Math.max(0, Math.min(last, to)));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const item = rows[highlighted];
      if (item) choose(item, e.shiftKey);
    } else if (e.key === 'Tab') e.preventDefault();
  };

  const menuEntries = (item: SwitcherItem): MenuEntry<MissingAction>[] => {
    const url = item.entry?.cloneUrl ?? null;
    return [
      url
        ? { kind: 'item', key: 'cloneAgain', label: T.cloneAgain, detail: url, action: 'cloneAgain', icon: 'clone' }
        : { kind: 'item', key: 'cloneAgain', label: T.cloneAgain, action: 'cloneAgain', icon: 'clone', disabled: T.noCloneUrl },
      ...(item.entry ? [{ kind: 'item', key: 'remove', label: T.remove, action: 'remove', icon: 'close' } as const] : []),
    ];
  };

  return (
    <div className="vorn-backdrop vorn-switcher-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div
        className="vorn-dialog vorn-switcher"
        role="dialog"
        aria-modal="true"
        aria-label={T.label}
        onMouseDown={(e) => {
          if (e.target !== field.current) e.preventDefault();
        }}
      >
        <div className="vorn-row-gap" style={{ paddingRight: 12 }}>
          <input
            ref={field}
            className="vorn-input vorn-palette-input"
            role="combobox"
            aria-expanded="true"
            aria-controls="vorn-switcher-list"
            aria-label={T.search}
            placeholder={T.search}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setAt(0);
            }}
            onKeyDown={onKey}
          />
          <span className="text-muted-foreground text-xs vorn-switcher-count">{count}</span>
        </div>
        <div ref={list} id="vorn-switcher-list" className="vorn-switcher-list" role="listbox" aria-label={T.label}>
          {rows.length === 0 && <p className="vorn-palette-empty">{T.none}</p>}
          {rows.map((item, i) => (
            <div
              key={item.path}
              role="option"
              data-index={i}
              data-path={item.path}
              aria-selected={i === highlighted}
              aria-disabled={disabled(item) || undefined}
              className={classNames('vorn-switcher-row', i === highlighted && 'vorn-selected')}
              onMouseMove={() => setAt(i)}
              onClick={() => choose(item, false)}
            >
              {item.colour !== null && <span className={`vorn-group-dot ${colourDot(item.colour).className}`} style={colourDot(item.colour).style as CSSProperties} />}
              <span className="flex flex-col min-w-0" style={{ flex: 1 }}>
                <span className={classNames((disabled(item) || item.missing) && 'text-muted-foreground')}>
                  <Label item={item} />
                </span>
                <span className="vorn-switcher-parent">
                  <bdi dir="ltr">{item.parentLine}</bdi>
                </span>
              </span>
              {item.missing ? <span className="vorn-caution">{T.folderNotFound}</span> : item.open ? <span className="text-muted-foreground">{T.open}</span> : null}
            </div>
          ))}
        </div>
        {props.full && <p className="vorn-palette-empty">{T.full}</p>}
        <div className="vorn-switcher-footer">
          <span>{T.footer}</span>
          <span className="vorn-push">{T.enter}</span>
          <span>{T.shiftEnter}</span>
        </div>
      </div>
      {menu && (
        <ContextMenu
          entries={menuEntries(menu.item)}
          at={{ x: menu.x, y: menu.y }}
          label={menu.item.label}
          onChoose={(a) => {
            if (a === 'cloneAgain') props.onCloneAgain(menu.item.path, menu.item.entry?.cloneUrl ?? null);
            else props.onRemove(menu.item.path);
            props.onClose();
          }}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}
