// The commit search field of the toolbar and the results list of the details column.

import { useEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import type { SearchHit } from '../api/graph';
import { errorSentence, type VornErrorKind } from '../lib/error';
import { Icon } from '../kit/Icon';
import { relativeTime } from '../kit/time';
import { RefLabels } from '../graph/RefLabels';
import { complete, FIELD_TAGS, hitKeys, markNeedles, matchCountText, resultsHeader, suggestions, type SearchPhase } from '../model/details/search';
import './search.css';
import { SEARCH_TEXTS } from '../model/details/texts';

export interface SearchFieldProps {
  value: string;
  onChange(value: string): void;
  onClear(): void;
  onStep(direction: 1 | -1): void;
  input?: RefObject<HTMLInputElement | null>;
}

export function SearchField({ value, onChange, onClear, onStep, input }: SearchFieldProps) {
  const own = useRef<HTMLInputElement>(null);
  const field = input ?? own;
  const [focused, setFocused] = useState(false);
  const [caret, setCaret] = useState(0);
  const [active, setActive] = useState(-1);
  const list = focused ? suggestions(value, caret) : [];
  useEffect(() => setActive(-1), [list.length, value]);

  const take = (prefix: string) => {
    const next = complete(value, caret, prefix);
    onChange(next.value);
    setCaret(next.caret);
    requestAnimationFrame(() => field.current?.setSelectionRange(next.caret, next.caret));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === 'ArrowDown' && list.length > 0) {
      e.preventDefault();
      setActive((a) => (a + 1) % list.length);
    } else if (e.key === 'ArrowUp' && list.length > 0) {
      e.preventDefault();
      setActive((a) => (a <= 0 ? list.length - 1 : a - 1));
    } else if (e.key === 'Tab' && !e.shiftKey && list.length > 0) {
      const pick = active >= 0 ? list[active] : caret > 0 && !/\s/.test(value[caret - 1]!) ? list[0] : undefined;
      if (pick) {
        e.preventDefault();
        take(pick.prefix);
      }
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (active >= 0 && list[active]) take(list[active]!.prefix);
      else onStep(e.shiftKey ? -1 : 1);
    } else if (e.key === 'Escape') {
      if (value === '') field.current?.blur();
      else onClear();
    }
  };

  return (
    <div className="vorn-search">
      <Icon name="search" size={12} className="vorn-search-icon" />
      <input
        ref={field}
        role="combobox"
        aria-label={SEARCH_TEXTS.field}
        placeholder={SEARCH_TEXTS.field}
        aria-expanded={list.length > 0}
        aria-controls="vorn-search-prefixes"
        aria-activedescendant={active >= 0 ? `vorn-search-prefix-${active}` : undefined}
        className="vorn-search-input"
        value={value}
        spellCheck={false}
        onChange={(e) => {
          onChange(e.target.value);
          setCaret(e.target.selectionStart ?? e.target.value.length);
        }}
        onSelect={(e) => setCaret(e.currentTarget.selectionStart ?? 0)}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onKeyDown={onKeyDown}
      />
      {value !== '' && (
        <span className="vorn-search-buttons">
          <button type="button" aria-label={SEARCH_TEXTS.previous} title={SEARCH_TEXTS.previous} onMouseDown={(e) => e.preventDefault()} onClick={() => onStep(-1)}>
            <Icon name="chevronUp" size={12} />
          </button>
          <button type="button" aria-label={SEARCH_TEXTS.next} title={SEARCH_TEXTS.next} onMouseDown={(e) => e.preventDefault()} onClick={() => onStep(1)}>
            <Icon name="chevronDown" size={12} />
          </button>
          <button
            type="button"
            aria-label={SEARCH_TEXTS.clear}
            title={SEARCH_TEXTS.clear}
            onClick={() => {
              onClear();
              field.current?.focus();
            }}
          >
            <Icon name="close" size={12} />
          </button>
        </span>
      )}
      {list.length > 0 && (
        <ul id="vorn-search-prefixes" role="listbox" aria-label={SEARCH_TEXTS.prefixes} className="vorn-search-prefixes">
          {list.map((p, i) => (
            <li
              key={p.prefix}
              id={`vorn-search-prefix-${i}`}
              role="option"
              aria-selected={i === active}
              onMouseDown={(e) => {
                e.preventDefault();
                take(p.prefix);
              }}
            >
              <span className="vorn-mono">{p.prefix}</span> <span>{p.label}</span> <span className="vorn-muted vorn-mono">{p.alias}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export const RESULT_ROW = 52;
const RESULT_OVERSCAN = 10;

export interface SearchResultsProps {
  hits: readonly SearchHit[];
  count: number;
  phase: SearchPhase;
  error: VornErrorKind | null;
  needles: readonly string[];
  stashTitles?: ReadonlyMap<string, string>;
  selectedSha: string | null;
  hidden?: boolean;
  now: number;
  onJump(sha: string): void;
  onDetails(sha: string): void;
}

export function SearchResults(p: SearchResultsProps) {
  const list = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(400);
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const keys = hitKeys(p.hits);
  const focusIndex = Math.max(0, focusKey === null ? 0 : keys.indexOf(focusKey));

  useEffect(() => {
    const el = list.current;
    if (!el || p.hidden) return;
    setHeight(el.clientHeight || 400);
    el.scrollTop = top;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- when the list shows again it goes back to where it stood; scrolling while shown moves it itself
  }, [p.hidden]);

  const first = Math.max(0, Math.floor(top / RESULT_ROW) - RESULT_OVERSCAN);
  const last = Math.min(p.hits.length - 1, Math.ceil((top + height) / RESULT_ROW) + RESULT_OVERSCAN);

  const move = (to: number) => {
    const i = Math.max(0, Math.min(p.hits.length - 1, to));
    setFocusKey(keys[i] ?? null);
    const el = list.current;
    if (el) {
      if (i * RESULT_ROW < el.scrollTop) el.scrollTop = i * RESULT_ROW;
      else if ((i + 1) * RESULT_ROW > el.scrollTop + el.clientHeight) el.scrollTop = (i + 1) * RESULT_ROW - el.clientHeight;
    }
    requestAnimationFrame(() => el?.querySelector<HTMLElement>(`[data-hit-index="${i}"]`)?.focus());
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const hit = p.hits[focusIndex];
    const moves: Record<string, number> = { ArrowDown: focusIndex + 1, ArrowUp: focusIndex - 1, Home: 0, End: p.hits.length - 1 };
    if (e.key in moves) {
      e.preventDefault();
      move(moves[e.key]!);
    } else if (e.key === 'Enter' && hit) {
      e.preventDefault();
      p.onJump(hit.sha);
    } else if (e.key === ' ' && hit) {
      e.preventDefault();
      p.onDetails(hit.sha);
    }
  };

  const rows = [];
  for (let i = first; i <= last; i++) {
    const hit = p.hits[i]!;
    const summary = hit.summary || p.stashTitles?.get(hit.sha) || '';
    rows.push(
      <div
        key={keys[i]}
        role="option"
        aria-selected={hit.sha === p.selectedSha}
        tabIndex={i === focusIndex ? 0 : -1}
        data-hit-index={i}
        className="vorn-hit"
        style={{ transform: `translateY(${i * RESULT_ROW}px)` }}
        onClick={() => {
          setFocusKey(keys[i]!);
          p.onJump(hit.sha);
        }}
      >
        <div className="vorn-hit-line">
          <RefLabels refs={hit.refs} draggable={false} lane={null} />
          <span className="vorn-hit-summary">
            {markNeedles(summary, p.needles).map((part, k) => (part.mark ? <mark key={k}>{part.text}</mark> : <span key={k}>{part.text}</span>))}
          </span>
          <button
            type="button"
            className="vorn-hit-details"
            onClick={(e) => {
              e.stopPropagation();
              p.onDetails(hit.sha);
            }}
          >
            {SEARCH_TEXTS.details}
          </button>
        </div>
        <div className="vorn-hit-line vorn-muted">
          <span className="vorn-mono">{hit.sha.slice(0, 7)}</span>
          <span>
            {hit.authorName} · {relativeTime(hit.time, p.now)}
          </span>
          {hit.matched.map((f) => (
            <span key={f} className="vorn-hit-tag">
              {FIELD_TAGS[f]}
            </span>
          ))}
        </div>
      </div>,
    );
  }

  return (
    <section className="vorn-search-results" aria-label={SEARCH_TEXTS.results} hidden={p.hidden}>
      <div className={p.error ? 'vorn-search-header vorn-negative' : 'vorn-search-header'} role={p.error ? 'alert' : undefined}>
        {p.error ? errorSentence(p.error) : resultsHeader(p.phase, p.count)}
      </div>
      <div ref={list} role="listbox" aria-label={SEARCH_TEXTS.matches} className="vorn-hit-list" onScroll={(e) => setTop(e.currentTarget.scrollTop)} onKeyDown={onKeyDown}>
        <div style={{ height: p.hits.length * RESULT_ROW, position: 'relative' }}>{rows}</div>
      </div>
      {p.count > p.hits.length && p.hits.length > 0 && <div className="vorn-search-more">{SEARCH_TEXTS.showingFirst(p.hits.length.toLocaleString('en'))}</div>}
    </section>
  );
}

/** "← {n} matches", back from a hit's details to the list. */
export function SearchBack({ count, onBack }: { count: number; onBack(): void }) {
  const text = matchCountText(count);
  const button = useRef<HTMLButtonElement>(null);
  // Shown for a hit's details: it takes the focus unless something visible holds it.
  useEffect(() => {
    const active = document.activeElement as HTMLElement | null;
    if (!active || active === document.body || active.offsetParent === null) button.current?.focus();
  }, []);
  return (
    <button ref={button} type="button" className="vorn-search-back" aria-label={SEARCH_TEXTS.backTo(text)} onClick={onBack}>
      ← {text}
    </button>
  );
}
