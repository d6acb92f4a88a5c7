// @vitest-environment happy-dom
// The AI consent question mounted in a document: its texts, the focus it takes and gives
// back, and its ways out.

import { act, createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../lib/mounted';
import { AiConsent, type AiConsentProps } from './AiConsent';

let opener: HTMLButtonElement;
let elsewhere: HTMLButtonElement;

beforeEach(() => {
  opener = document.createElement('button');
  elsewhere = document.createElement('button');
  document.body.append(opener, elsewhere);
});

afterEach(() => {
  document.body.replaceChildren();
});

const dom = mountedRoot();

function mount(more: Partial<AiConsentProps> = {}) {
  const props: AiConsentProps = { repository: 'vorn', provider: 'copilot', login: 'octo', opener, onAllow: vi.fn(), onCancel: vi.fn(), onDismiss: vi.fn(), ...more };
  opener.focus();
  act(() => dom.root.render(createElement(AiConsent, props)));
  const dialog = dom.host.querySelector<HTMLElement>('[role="alertdialog"]')!;
  const buttons = [...dialog.querySelectorAll('button')];
  return { props, dialog, buttons };
}

describe('the AI consent question', () => {
  it('asks with the repository and the account, and Cancel takes the focus', () => {
    const { dialog, buttons } = mount();
    expect(dialog.getAttribute('aria-label')).toBe('Allow Copilot in vorn?');
    expect(dialog.textContent).toContain('Vorn sends diffs and file contents from this repository to GitHub Copilot, as octo. You can turn this off in the Repository menu.');
    expect(buttons.map((b) => b.textContent)).toEqual(['Cancel', 'Allow']);
    expect(document.activeElement).toBe(buttons[0]);
  });

  it('Escape cancels, and the focus goes back to the opener once it closes', () => {
    const { props } = mount();
    act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(props.onCancel).toHaveBeenCalledTimes(1);
    expect(props.onDismiss).not.toHaveBeenCalled();
    act(() => dom.root.render(null));
    expect(document.activeElement).toBe(opener);
  });

  it('a press outside dismisses; a press on the opener or inside does not', () => {
    const { props, buttons } = mount();
    act(() => void opener.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
    act(() => void buttons[1]!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
    expect(props.onDismiss).not.toHaveBeenCalled();
    act(() => void elsewhere.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
    expect(props.onDismiss).toHaveBeenCalledTimes(1);
  });

  it('Allow allows', () => {
    const { props, buttons } = mount({ provider: 'claude', login: null });
    act(() => buttons[1]!.click());
    expect(props.onAllow).toHaveBeenCalledTimes(1);
    expect(props.onCancel).not.toHaveBeenCalled();
  });
});
