import { describe, expect, it } from 'vitest';
import { fontOptions, installedNames, larger, smaller, themeHint, zoomFocus, zoomHint } from './appearance';

describe('text size', () => {
  it.each([
    [72, 75, 70],
    [73, 80, 70],
    [100, 105, 95],
    [150, 150, 145],
    [70, 75, 70],
  ])('from %i "+" goes to %i and "−" to %i', (zoom, up, down) => {
    expect(larger(zoom)).toBe(up);
    expect(smaller(zoom)).toBe(down);
  });

  it('moves the focus off a button the change disabled', () => {
    expect(zoomFocus(75, 70, 'smaller')).toBe('larger');
    expect(zoomFocus(145, 150, 'larger')).toBe('smaller');
    expect(zoomFocus(100, 105, 'larger')).toBeNull();
    expect(zoomFocus(120, 100, 'reset')).toBe('smaller');
    expect(zoomFocus(80, 100, 'reset')).toBe('larger');
  });

  it.each([
    ['Ctrl+=', 'Ctrl+−', null, 'Ctrl+= and Ctrl+− change the size.'],
    ['Ctrl+=', 'Ctrl+−', 'Ctrl+0', 'Ctrl+= and Ctrl+− change the size, Ctrl+0 resets it.'],
    ['Ctrl+=', null, null, 'Ctrl+= makes the text larger.'],
    [null, 'Ctrl+−', 'Ctrl+0', 'Ctrl+− makes the text smaller, Ctrl+0 resets it.'],
    [null, null, 'Ctrl+0', 'Ctrl+0 resets the size.'],
    [null, null, null, null],
  ])('chords %s, %s, %s give the hint %s', (a, b, c, hint) => {
    expect(zoomHint(a, b, c)).toBe(hint);
  });
});

describe('theme and fonts', () => {
  it('hints at the system look in the platform\'s words', () => {
    expect(themeHint('linux')).toBe("System follows your system's light or dark mode.");
    expect(themeHint('windows')).toBe("System follows Windows' light or dark mode.");
    expect(themeHint('macos')).toBe("System follows macOS's light or dark mode.");
  });

  it('without a font list shows only the chosen family; the system font is named per platform', () => {
    const failed = fontOptions('code', { kind: 'family', family: 'Fira Code' }, 'linux', null, true);
    expect(failed.top.map((o) => o.label)).toEqual(['JetBrains Mono (Vorn default)', 'System font']);
    expect(failed.installed).toEqual([{ value: 'family:Fira Code', label: 'Fira Code' }]);
    expect(fontOptions('ui', { kind: 'default' }, 'windows', null, true).top[1]!.label).toBe('System font (Segoe UI)');
    expect(fontOptions('ui', { kind: 'default' }, 'linux', null, false).installed).toEqual([{ value: 'loading', label: 'Loading fonts…', disabled: true }]);
  });

  it('marks a chosen family that is not installed, and keeps the stored case of one that is', () => {
    expect(fontOptions('ui', { kind: 'family', family: 'Gone' }, 'linux', ['Arial'], false).installed.map((o) => o.label)).toEqual(['Gone (not installed)', 'Arial']);
    expect(fontOptions('ui', { kind: 'family', family: 'arial' }, 'linux', ['Arial'], false).installed).toEqual([{ value: 'family:arial', label: 'Arial' }]);
  });

  it('offers only monospaced families for the code font', () => {
    const list = [{ name: 'DejaVu Sans', mono: false }, { name: 'DejaVu Sans Mono', mono: true }];
    expect(installedNames(list, 'code')).toEqual(['DejaVu Sans Mono']);
    expect(installedNames(list, 'ui')).toEqual(['DejaVu Sans', 'DejaVu Sans Mono']);
  });
});
