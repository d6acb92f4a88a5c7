import { describe, expect, it } from 'vitest';
import { panelMaximum, panelTexts } from './SidePanel';

describe('side panels', () => {
  it.each([
    // Plenty of room: the panel's own maximum.
    ['details', 380, 2000, 640],
    // The main area keeps 360 px: 380 + (500 - 360).
    ['details', 380, 500, 520],
    // Never below the panel's minimum.
    ['details', 300, 200, 300],
    ['sidebar', 260, 600, 480],
  ] as const)('%s at %d px beside a %d px main area grows to %d px', (name, width, main, max) => {
    expect(panelMaximum(name, width, main)).toBe(max);
  });

  it('names its toggles and handle', () => {
    expect(panelTexts('details')).toEqual({ hide: 'Hide commit panel', show: 'Show commit panel', resize: 'Resize commit panel' });
    expect(panelTexts('sidebar').show).toBe('Show sidebar');
  });
});
