// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { swallowRestOfClick } from './clicks';

describe('the rest of a double click after a menu choice', () => {
  it('is swallowed up to the next press that starts a click of its own', () => {
    const target = document.createElement('div');
    document.body.append(target);
    const seen: string[] = [];
    for (const type of ['pointerdown', 'mousedown', 'mouseup', 'click', 'dblclick']) target.addEventListener(type, (e) => seen.push(`${type} ${(e as MouseEvent).detail}`));
    const at = { clientX: 100, clientY: 50 };
    const press = (type: string, detail: number, where = at) => target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, detail, ...where }));
    const first = new MouseEvent('click', { detail: 1, ...at });
    swallowRestOfClick({ clientX: at.clientX, clientY: at.clientY, timeStamp: first.timeStamp });
    // The double click's second press: none of it reaches what lies under the pointer, and
    // its default (taking the focus) is prevented; a press elsewhere is no part of it.
    target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, ...at, clientX: 102 }));
    expect(press('mousedown', 2)).toBe(false);
    press('mouseup', 2);
    press('click', 2);
    press('dblclick', 2);
    expect(seen).toEqual([]);
    target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: 300, clientY: 50 }));
    expect(seen).toEqual(['pointerdown 0']);
    // A new click is a click again, and so is its double click.
    seen.length = 0;
    for (const [type, detail] of [['mousedown', 1], ['mouseup', 1], ['click', 1], ['mousedown', 2], ['click', 2], ['dblclick', 2]] as const) press(type, detail);
    expect(seen).toEqual(['mousedown 1', 'mouseup 1', 'click 1', 'mousedown 2', 'click 2', 'dblclick 2']);
    target.remove();
  });
});
