// The appearance section's rules: theme hint, text-size steps and their focus, the zoom
// hint from the chords, and the font select's options.

import type { FontChoice } from '../../api/settings';
import type { FontEntry } from '../../api/terminal';
import type { Platform } from '../../lib/platform';
import { textSizeStep } from '../../lib/misc';

export const MIN_ZOOM = 70;
export const MAX_ZOOM = 150;

export function themeHint(platform: Platform): string {
  if (platform === 'windows') return "System follows Windows' light or dark mode.";
  if (platform === 'macos') return "System follows macOS's light or dark mode.";
  return "System follows your system's light or dark mode.";
}

export const smaller = (zoom: number) => textSizeStep(zoom, -1);
export const larger = (zoom: number) => textSizeStep(zoom, 1);

export type ZoomButton = 'smaller' | 'larger' | 'reset';

/** Where the focus goes when a change disabled the button that had it. */
export function zoomFocus(from: number, to: number, pressed: ZoomButton): ZoomButton | null {
  if (pressed === 'reset') return from > 100 ? 'smaller' : 'larger';
  if (to <= MIN_ZOOM && pressed === 'smaller') return 'larger';
  if (to >= MAX_ZOOM && pressed === 'larger') return 'smaller';
  return null;
}

export function zoomHint(zoomIn: string | null, zoomOut: string | null, reset: string | null): string | null {
  let first: string | null = null;
  if (zoomIn && zoomOut) first = `${zoomIn} and ${zoomOut} change the size`;
  else if (zoomIn) first = `${zoomIn} makes the text larger`;
  else if (zoomOut) first = `${zoomOut} makes the text smaller`;
  if (reset) return first ? `${first}, ${reset} resets it.` : `${reset} resets the size.`;
  return first ? `${first}.` : null;
}

export type FontRole = 'ui' | 'code';

export interface FontOption {
  value: string;
  label: string;
  disabled?: boolean;
}

const OWN: Record<FontRole, string> = { ui: 'Inter (Vorn default)', code: 'JetBrains Mono (Vorn default)' };
const SYSTEM_NAMES: Partial<Record<Platform, Record<FontRole, string>>> = {
  windows: { ui: 'Segoe UI', code: 'Consolas' },
  macos: { ui: 'San Francisco', code: 'SF Mono' },
};

/**
 * The select's options: the own font, the system font, the installed group and "Other…".
 * `installed` is null while the list loads, and `failed` when it could not be had.
 */
export function fontOptions(role: FontRole, choice: FontChoice, platform: Platform, installed: readonly string[] | null, failed: boolean): { top: FontOption[]; installed: FontOption[]; other: FontOption } {
  const system = SYSTEM_NAMES[platform]?.[role];
  const top: FontOption[] = [
    { value: 'default', label: OWN[role] },
    { value: 'system', label: system ? `System font (${system})` : 'System font' },
  ];
  const group: FontOption[] = [];
  const chosen = choice.kind === 'family' ? choice.family : null;
  if (installed === null || failed) {
    if (chosen) group.push({ value: `family:${chosen}`, label: chosen });
    if (installed === null && !failed) group.push({ value: 'loading', label: 'Loading fonts…', disabled: true });
  } else {
    const found = chosen ? installed.find((f) => f.toLowerCase() === chosen.toLowerCase()) : undefined;
    if (chosen && !found) group.push({ value: `family:${chosen}`, label: `${chosen} (not installed)` });
    for (const f of installed) group.push({ value: f === found ? `family:${chosen}` : `family:${f}`, label: f });
  }
  return { top, installed: group, other: { value: 'other', label: 'Other…' } };
}

/** The installed families a role offers: only monospaced ones for the code font. */
export const installedNames = (list: readonly FontEntry[], role: FontRole): string[] => (role === 'code' ? list.filter((f) => f.mono) : list).map((f) => f.name);

export function fontValue(choice: FontChoice): string {
  return choice.kind === 'family' ? `family:${choice.family}` : choice.kind;
}

export function fontChoice(value: string): FontChoice | null {
  if (value === 'default' || value === 'system') return { kind: value };
  if (value.startsWith('family:')) return { kind: 'family', family: value.slice('family:'.length) };
  return null;
}
