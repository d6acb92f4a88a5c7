// Labels of the group colours.

export const NAMED_COLOUR_LABELS = {
  secondary: 'Teal',
  emphasised: 'Violet',
  'plaven-stack': 'Orange',
  'plaven-vacation': 'Yellow',
  'plaven-billable': 'Sage',
} as const;

/** Hue names by the first upper bound the hue does not exceed; above the last, red again. */
export const HUE_NAMES: ReadonlyArray<readonly [number, string]> = [
  [15, 'Red'],
  [40, 'Orange'],
  [65, 'Yellow'],
  [150, 'Green'],
  [190, 'Teal'],
  [250, 'Blue'],
  [290, 'Violet'],
  [335, 'Pink'],
];
export const HUE_NAME_ABOVE = 'Red';

export function hueLabel(name: string, hue: number): string {
  return `${name} · ${hue}°`;
}

export const PATH_SEPARATOR = ' › ';
export const PATH_ELLIPSIS = '…';
