// @vitest-environment happy-dom
// A text that fades out under its successor, and a panel that lingers while it closes:
// what shows when, with fake timers, and nothing kept under reduced motion.

import { act, createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../lib/mounted';
import { useFadingOut, useLingering } from './fading';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

const dom = mountedRoot();

function Status({ kind, text, reduced }: { kind: string; text: string; reduced: boolean }) {
  const old = useFadingOut(kind, text, 200, reduced);
  return createElement('p', null, old === null ? text : `${old} | ${text}`);
}

function Panel({ orgs, reduced }: { orgs: string | null; reduced: boolean }) {
  const { value, closing } = useLingering(orgs, 280, reduced);
  return value === null ? null : createElement('p', { className: closing ? 'closing' : 'open' }, value);
}

const shown = () => dom.host.innerHTML;

describe('the status line', () => {
  it('keeps the old text for 200 ms when the kind changes, not when only the text does', () => {
    act(() => dom.root.render(createElement(Status, { kind: 'streaming', text: 'Loaded 100', reduced: false })));
    act(() => dom.root.render(createElement(Status, { kind: 'streaming', text: 'Loaded 200', reduced: false })));
    expect(shown()).toBe('<p>Loaded 200</p>');
    act(() => dom.root.render(createElement(Status, { kind: 'idle', text: 'Updated now', reduced: false })));
    expect(shown()).toBe('<p>Loaded 200 | Updated now</p>');
    act(() => vi.advanceTimersByTime(199));
    expect(shown()).toBe('<p>Loaded 200 | Updated now</p>');
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toBe('<p>Updated now</p>');
  });

  it('a second change within the fade replaces what fades; reduced motion keeps nothing', () => {
    act(() => dom.root.render(createElement(Status, { kind: 'a', text: 'A', reduced: false })));
    act(() => dom.root.render(createElement(Status, { kind: 'b', text: 'B', reduced: false })));
    act(() => vi.advanceTimersByTime(150));
    act(() => dom.root.render(createElement(Status, { kind: 'c', text: 'C', reduced: false })));
    expect(shown()).toBe('<p>B | C</p>');
    act(() => vi.advanceTimersByTime(150));
    expect(shown()).toBe('<p>B | C</p>');
    act(() => vi.advanceTimersByTime(50));
    expect(shown()).toBe('<p>C</p>');
    act(() => dom.root.render(createElement(Status, { kind: 'd', text: 'D', reduced: true })));
    expect(shown()).toBe('<p>D</p>');
  });
});

describe('the single sign-on panel', () => {
  it('shows the organisations it last named for 280 ms while it closes', () => {
    act(() => dom.root.render(createElement(Panel, { orgs: 'acme', reduced: false })));
    act(() => dom.root.render(createElement(Panel, { orgs: 'acme and beta', reduced: false })));
    act(() => dom.root.render(createElement(Panel, { orgs: null, reduced: false })));
    expect(shown()).toBe('<p class="closing">acme and beta</p>');
    act(() => vi.advanceTimersByTime(279));
    expect(shown()).toBe('<p class="closing">acme and beta</p>');
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toBe('');
  });

  it('opening again while closing shows it open; reduced motion closes at once', () => {
    act(() => dom.root.render(createElement(Panel, { orgs: 'acme', reduced: false })));
    act(() => dom.root.render(createElement(Panel, { orgs: null, reduced: false })));
    act(() => dom.root.render(createElement(Panel, { orgs: 'beta', reduced: false })));
    expect(shown()).toBe('<p class="open">beta</p>');
    act(() => vi.advanceTimersByTime(300));
    expect(shown()).toBe('<p class="open">beta</p>');
    act(() => dom.root.render(createElement(Panel, { orgs: null, reduced: true })));
    expect(shown()).toBe('');
  });
});
