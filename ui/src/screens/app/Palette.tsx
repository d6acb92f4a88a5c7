// The command palette: every command but itself, filtered by the query, run through the
// dispatcher with the element that had focus before it opened.

import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { paletteCommands } from '../../model/app/dispatcher';
import { commandRecord } from '../../model/app/keys';
import { classNames } from '../../lib/misc';
import { useCommands, useDispatcherTick } from '../../kit/commands';
import { PALETTE_EMPTY, PALETTE_INPUT, PALETTE_LABEL } from '../../kit/texts';

export function Palette({ onClose }: { onClose: () => void }) {
  const { dispatcher, hint } = useCommands();
  useDispatcherTick(dispatcher);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  // A row refused when asked to run (it became unavailable while the palette was open, before
  // the list was drawn again): the list is drawn again with its reason, and the reason is told.
  const [refused, setRefused] = useState<string | null>(null);
  const opener = useRef<Element | null>(document.activeElement);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const scrollToSelected = useRef(false);
  const ids = paletteCommands(query);
  const at = Math.min(selected, Math.max(0, ids.length - 1));

  const close = useRef(onClose);
  close.current = onClose;
  const finish = (restore: boolean) => {
    close.current();
    const back = opener.current;
    if (restore && back instanceof HTMLElement && back.isConnected) back.focus();
  };

  useEffect(() => {
    input.current?.focus();
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape' || e.isComposing) return;
      e.preventDefault();
      e.stopPropagation();
      finish(true);
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, []);

  useLayoutEffect(() => {
    if (!scrollToSelected.current) return;
    scrollToSelected.current = false;
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [at]);

  const run = (id: string) => {
    const available = dispatcher.availability(id, opener.current, 'palette');
    if (available !== true) return setRefused(available);
    const target = opener.current;
    finish(true);
    requestAnimationFrame(() => dispatcher.run(id, target));
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    const last = ids.length - 1;
    const moves: Record<string, number | undefined> = {
      ArrowDown: Math.min(last, at + 1),
      ArrowUp: Math.max(0, at - 1),
      Home: 0,
      End: Math.max(0, last),
    };
    if (e.key in moves) {
      scrollToSelected.current = true;
      setSelected(moves[e.key]!);
      setRefused(null);
    } else if (e.key === 'Enter') {
      if (ids[at]) run(ids[at]);
    } else if (e.key !== 'Tab') return;
    e.preventDefault();
  };

  return (
    <div className="vorn-backdrop" onMouseDown={() => finish(true)}>
      <div
        className="vorn-dialog vorn-palette"
        role="dialog"
        aria-modal="true"
        aria-label={PALETTE_LABEL}
        onMouseDown={(e) => {
          e.stopPropagation();
          if (e.target !== input.current) {
            e.preventDefault();
            input.current?.focus();
          }
        }}
      >
        <input
          ref={input}
          className="vorn-input vorn-palette-input"
          placeholder={PALETTE_INPUT}
          aria-label={PALETTE_INPUT}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
            setRefused(null);
          }}
          onKeyDown={onKey}
          role="combobox"
          aria-expanded="true"
          aria-controls="vorn-palette-list"
          aria-activedescendant={ids[at] ? `vorn-palette-${ids[at]}` : undefined}
        />
        <div className="sr-only" role="status" aria-live="polite">
          {refused ?? ''}
        </div>
        <div ref={list} id="vorn-palette-list" role="listbox" className="vorn-palette-list">
          {ids.length === 0 && <div className="vorn-palette-empty">{PALETTE_EMPTY}</div>}
          {ids.map((id, i) => {
            const available = dispatcher.availability(id, opener.current, 'palette');
            const chord = hint(id);
            return (
              <div
                key={id}
                id={`vorn-palette-${id}`}
                role="option"
                aria-selected={i === at}
                aria-disabled={available !== true || undefined}
                className={classNames('vorn-palette-row', i === at && 'vorn-selected', available !== true && 'vorn-muted')}
                onMouseMove={() => i !== at && setSelected(i)}
                onClick={() => run(id)}
              >
                <span className="vorn-palette-label">
                  {commandRecord(id)!.label}
                  {available !== true && <span className="vorn-menu-reason">{available}</span>}
                </span>
                {chord && <kbd className="vorn-kbd">{chord}</kbd>}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
