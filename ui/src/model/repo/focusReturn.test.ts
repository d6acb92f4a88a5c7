import { describe, expect, it, vi } from 'vitest';
import { returnFocusLater } from './focusReturn';

describe('focus return', () => {
  const body = { name: 'body' };
  const other = { name: 'button' };

  it.each([
    ['focus fell to the body', false, body, 1],
    ['nothing has focus', false, null, 1],
    ['something else took the focus', false, other, 0],
    ['the panel is still on the page', true, body, 0],
  ])('%s', async (_name, connected, active, focused) => {
    const target = { focus: vi.fn() };
    const pending = returnFocusLater({ isConnected: connected }, () => target, { activeElement: active, body });
    // Not before the microtask: what replaced the panel may take the focus first.
    expect(target.focus).not.toHaveBeenCalled();
    await pending;
    expect(target.focus).toHaveBeenCalledTimes(focused);
  });

  it('reads the focus only after the microtask', async () => {
    const target = { focus: vi.fn() };
    const doc = { activeElement: body as unknown, body };
    const pending = returnFocusLater(null, () => target, doc);
    doc.activeElement = other;
    await pending;
    expect(target.focus).not.toHaveBeenCalled();
  });

  it('does nothing when the target is gone', async () => {
    await expect(returnFocusLater(null, () => null, { activeElement: null, body })).resolves.toBeUndefined();
  });
});
