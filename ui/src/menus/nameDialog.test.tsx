// @vitest-environment happy-dom
import { act, createElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../lib/mounted';
import { NameDialog, type NameDialogProps } from './NameDialog';

const m = mountedRoot();

const props = (onClose: () => void): NameDialogProps => ({ title: 'Alias', field: 'Name', submit: 'Save', initial: 'x', at: { x: 0, y: 0 }, onSubmit: () => undefined, onClose });

describe('the name dialog', () => {
  it('closes through the close it was last given, on a click outside as on Escape', () => {
    const first = vi.fn();
    const last = vi.fn();
    act(() => m.root.render(createElement(NameDialog, props(first))));
    act(() => m.root.render(createElement(NameDialog, props(last))));
    act(() => void document.body.dispatchEvent(new Event('pointerdown', { bubbles: true })));
    act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(first).not.toHaveBeenCalled();
    expect(last).toHaveBeenCalledTimes(2);
  });

  it('stays open on a click inside', () => {
    const close = vi.fn();
    act(() => m.root.render(createElement(NameDialog, props(close))));
    act(() => void m.host.querySelector('input')!.dispatchEvent(new Event('pointerdown', { bubbles: true })));
    expect(close).not.toHaveBeenCalled();
  });
});
