// Text and the surface it sits on stay legible in both themes: every pair of theme colours
// that carries text reaches 4.5:1 (3:1 for large text), read from the theme's own tokens.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

type Rgba = [number, number, number, number];
type Theme = 'light' | 'dark';

const CSS = readFileSync(join(import.meta.dirname, 'tokens.css'), 'utf8');

/** The custom properties of the block whose selector names the theme's class. */
function tokensOf(theme: Theme): Map<string, string> {
  const block = new RegExp(`\\.theme-${theme}\\s*\\{([^}]*)\\}`).exec(CSS);
  if (!block) throw new Error(`no block for the ${theme} theme`);
  const tokens = new Map<string, string>();
  for (const m of block[1]!.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) tokens.set(m[1]!, m[2]!.trim());
  return tokens;
}

function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  const k = (n: number) => (n + h / 30) % 12;
  const a = s * Math.min(l, 1 - l);
  const f = (n: number) => l - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)));
  return [f(0) * 255, f(8) * 255, f(4) * 255];
}

/** A token's colour: a hex value, an HSL triple (with an optional alpha), or one token through hsl() or var(). */
function colour(tokens: Map<string, string>, value: string): Rgba {
  const v = value.trim();
  const hex = /^#([0-9a-f]{6})([0-9a-f]{2})?$/i.exec(v);
  if (hex) {
    const n = parseInt(hex[1]!, 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255, hex[2] ? parseInt(hex[2], 16) / 255 : 1];
  }
  const triple = /^([\d.]+)\s+([\d.]+)%\s+([\d.]+)%(?:\s*\/\s*([\d.]+))?$/.exec(v);
  if (triple) {
    const [h, s, l, a] = [Number(triple[1]), Number(triple[2]) / 100, Number(triple[3]) / 100, triple[4] === undefined ? 1 : Number(triple[4])];
    return [...hslToRgb(h, s, l), a];
  }
  const through = /^(?:hsl\()?var\((--[\w-]+)\)(?:\s*\/\s*([\d.]+))?\)?$/.exec(v);
  if (through) {
    const inner = tokens.get(through[1]!);
    if (inner === undefined) throw new Error(`unknown token ${through[1]}`);
    const c = colour(tokens, inner);
    return through[2] === undefined ? c : [c[0], c[1], c[2], c[3] * Number(through[2])];
  }
  throw new Error(`not a colour: ${v}`);
}

const over = (top: Rgba, under: Rgba): Rgba => {
  const a = top[3];
  return [top[0] * a + under[0] * (1 - a), top[1] * a + under[1] * (1 - a), top[2] * a + under[2] * (1 - a), 1];
};

const luminance = ([r, g, b]: Rgba) => {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};

/** WCAG's contrast ratio of text on a surface; both laid over the window's background when see-through. */
export function contrast(theme: Theme, text: string, surface: string): number {
  const tokens = tokensOf(theme);
  const page = colour(tokens, 'var(--background)');
  const bg = over(colour(tokens, `var(${surface})`), page);
  const fg = over(colour(tokens, `var(${text})`), bg);
  const [a, b] = [luminance(fg), luminance(bg)].sort((x, y) => y - x);
  return (a! + 0.05) / (b! + 0.05);
}

/** The hue of a token's colour, in degrees. */
function hue(theme: Theme, token: string): number {
  const [r, g, b] = colour(tokensOf(theme), `var(${token})`).map((c) => c / 255) as Rgba;
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  if (d === 0) return 0;
  const h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return (h * 60 + 360) % 360;
}

// [what, text, surface, large text]
const PAIRS: [string, string, string, boolean][] = [
  ['body text', '--foreground', '--background', false],
  ['text on cards', '--card-foreground', '--card', false],
  ['text in popovers', '--popover-foreground', '--popover', false],
  ['quiet text', '--muted-foreground', '--background', false],
  ['quiet text on cards', '--muted-foreground', '--card', false],
  ['quiet text on muted fills', '--muted-foreground', '--muted', false],
  ['primary buttons', '--primary-foreground', '--primary', false],
  ['the checked-out branch pill', '--secondary-foreground', '--secondary', false],
  ["the checked-out branch pill's prefix", '--secondary-foreground-muted', '--secondary', false],
  ['accented rows', '--accent-foreground', '--accent', false],
  ['destructive buttons', '--destructive-foreground', '--destructive', false],
  ['the conflict chip', '--conflict', '--conflict-surface', false],
  ['"ours" in the conflicts view', '--ours', '--background', false],
  ['"theirs" in the conflicts view', '--theirs', '--background', false],
  ['the window close button', '--window-close-foreground', '--window-close', false],
];

describe.each<Theme>(['light', 'dark'])('the %s theme', (theme) => {
  it.each(PAIRS)('%s: %s on %s', (_, text, surface, large) => {
    expect(contrast(theme, text, surface)).toBeGreaterThanOrEqual(large ? 3 : 4.5);
  });

  it('tells "ours" and "theirs" apart by hue, not only by lightness', () => {
    const apart = Math.abs(hue(theme, '--ours') - hue(theme, '--theirs'));
    expect(Math.min(apart, 360 - apart)).toBeGreaterThanOrEqual(90);
  });
});

describe('contrast ratios', () => {
  it('are computed as WCAG defines them', () => {
    // Black on white is 21:1; a colour on itself 1:1.
    expect(contrast('light', '--card', '--card')).toBeCloseTo(1, 5);
    expect(contrast('dark', '--foreground', '--foreground')).toBeCloseTo(1, 5);
    expect(contrast('light', '--window-close-foreground', '--foreground')).toBeGreaterThan(18);
  });
});
