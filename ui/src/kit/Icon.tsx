// The icon set: each icon one stroked path in a 16 × 16 box (the window controls in a
// 10 × 10 box with thin square strokes), in the current text colour.

import type { CSSProperties } from 'react';

const PATHS = {
  pull: 'M8 2v9M4.5 7.5 8 11l3.5-3.5M3 14h10',
  push: 'M8 13V4M4.5 7.5 8 4l3.5 3.5M3 2h10',
  fetch: 'M8 2v8M5 7l3 3 3-3M2.5 10.5v2a1 1 0 0 0 1 1h9a1 1 0 0 0 1-1v-2',
  branch: 'M5 2.5v11M5 10c0-3 6-2.5 6-5.5M11 3.5a1.5 1.5 0 1 0 0 .01M5 13.5a1.5 1.5 0 1 0 0 .01',
  merge: 'M5 2.5v11M5 5c0 4 6 3 6 7M5 3.5a1.5 1.5 0 1 0 0 .01M11 13a1.5 1.5 0 1 0 0 .01',
  rebase: 'M4 2.5v11M12 4.5v4a3 3 0 0 1-3 3H4M12 3a1.5 1.5 0 1 0 0 .01',
  fastForward: 'M2.5 4l5 4-5 4zM8.5 4l5 4-5 4z',
  checkout: 'M3 8h8M8 4.5 11.5 8 8 11.5M13.5 3v10',
  cherryPick: 'M6 10.5a2.5 2.5 0 1 0 0 .01M11 11.5a2 2 0 1 0 0 .01M6 8c0-3 2-5 6-6M11 9.5C11 6 10 4 12 2',
  undo: 'M5 4 2.5 6.5 5 9M2.5 6.5H10a3.5 3.5 0 0 1 0 7H7',
  reset: 'M2.5 8a5.5 5.5 0 1 0 1.6-3.9M2.5 2.5v2.5H5',
  stash: 'M2.5 5h11v8.5h-11zM2 2.5h12V5H2zM6.5 8h3',
  pop: 'M2.5 7h11v6.5h-11zM8 1.5v7M5.5 4 8 1.5 10.5 4',
  stashes: 'M3 6h10v7.5H3zM4 3.5h8M5 1.5h6',
  terminal: 'M2 3h12v10H2zM4.5 6l2 2-2 2M8 10.5h3',
  local: 'M2 3h12v8H2zM5.5 14h5M8 11v3',
  cloud: 'M4.5 12.5a3 3 0 0 1-.3-6 4 4 0 0 1 7.6-.8 3.4 3.4 0 0 1 .2 6.8z',
  tag: 'M2 2.5h5.5L14 9l-5 5-6.5-6.5V2.5zM5 5a.5.5 0 1 0 0 .01',
  worktree: 'M8 14V8M8 8 4 4.5M8 8l4-3.5M4 4.5a1.5 1.5 0 1 0 0-.01M12 4.5a1.5 1.5 0 1 0 0-.01',
  commit: 'M8 5.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 1 0 0-5M1.5 8h4M10.5 8h4',
  trash: 'M2.5 4h11M6 4V2.5h4V4M4 4l.7 9.5h6.6L12 4M6.5 7v4M9.5 7v4',
  rename: 'M2.5 13.5 3 11l7.5-7.5 2 2L5 13zM9.5 4.5l2 2',
  copy: 'M5.5 5.5h8v8h-8zM10.5 5.5v-3h-8v8h3',
  sparkle: 'M8 1.5 9.3 6.7 14.5 8 9.3 9.3 8 14.5 6.7 9.3 1.5 8 6.7 6.7z',
  folder: 'M1.5 4a1 1 0 0 1 1-1h3.5L7.5 4.5h6a1 1 0 0 1 1 1v7a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z',
  folderPlus: 'M1.5 4a1 1 0 0 1 1-1h3.5L7.5 4.5h6a1 1 0 0 1 1 1v7a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1zM8 7v4M6 9h4',
  clone: 'M4.5 3a1.5 1.5 0 1 0 0 .01M4.5 4.5v7M4.5 13a1.5 1.5 0 1 0 0 .01M8.5 8h6M11.5 5l3 3-3 3',
  switch: 'M2.5 5.5h10M10 3l2.5 2.5L10 8M13.5 10.5h-10M6 8l-2.5 2.5L6 13',
  code: 'M5.5 4 1.5 8l4 4M10.5 4l4 4-4 4',
  side: 'M2 3h12v10H2zM8 3v10',
  panelLeft: 'M2 3h12v10H2zM6 3v10',
  panelRight: 'M2 3h12v10H2zM10 3v10',
  columns: 'M2 3h12v10H2zM6 3v10M10 3v10',
  user: 'M8 2.5a2.75 2.75 0 1 0 0 5.5 2.75 2.75 0 1 0 0-5.5M2.5 14a5.5 5.5 0 0 1 11 0',
  group: 'M2 4h5v4H2zM9 4h5v4H9zM5.5 10h5v4h-5z',
  list: 'M5 4h9M5 8h9M5 12h9M2 4h.5M2 8h.5M2 12h.5',
  leave: 'M9.5 3H13v10H9.5M6.5 5 3.5 8l3 3M3.5 8h7',
  palette: 'M8 1.5a6.5 6.5 0 1 0 0 13c1 0 1.3-.9.8-1.7-.5-.8 0-1.8 1-1.8H12a2.5 2.5 0 0 0 2.5-2.5c0-3.9-2.9-7-6.5-7zM5 7.5h.01M7 5h.01M10 5.5h.01',
  contrast: 'M8 1.5a6.5 6.5 0 1 0 0 13 6.5 6.5 0 1 0 0-13M8 1.5v13',
  keyboard: 'M1.5 4h13v8h-13zM4 6.5h.5M6.5 6.5H7M9 6.5h.5M11.5 6.5h.5M4.5 9.5h7',
  prompt: 'M3 4.5 7 8l-4 3.5M8.5 12h5',
  close: 'M4 4l8 8M12 4l-8 8',
  plus: 'M8 3v10M3 8h10',
  hook: 'M10.5 2.5v7a3.5 3.5 0 0 1-7 0V8M10.5 2.5 12.5 4.5',
  refresh: 'M13.5 8A5.5 5.5 0 1 1 11.9 4.1M13.5 2.5V5H11',
  download: 'M8 2v8.5M4.5 7 8 10.5 11.5 7M2.5 13.5h11',
  alert: 'M8 2 14.5 13.5h-13zM8 6.5v3.5M8 12h.01',
  lock: 'M3.5 7.5h9v6h-9zM5.5 7.5V5a2.5 2.5 0 0 1 5 0v2.5',
  external: 'M9 2.5h4.5V7M13.5 2.5 7.5 8.5M12 9.5v4H2.5V4h4',
  reveal: 'M1.5 8S4 3.5 8 3.5 14.5 8 14.5 8 12 12.5 8 12.5 1.5 8 1.5 8zM8 6.2a1.8 1.8 0 1 0 0 3.6 1.8 1.8 0 1 0 0-3.6',
  minus: 'M3 8h10',
  ignore: 'M8 1.5a6.5 6.5 0 1 0 0 13 6.5 6.5 0 1 0 0-13M3.4 3.4l9.2 9.2',
  fileOpen: 'M9 1.5H3.5v13h9V5zM9 1.5V5h3.5M6 9.5h4M8 7.5l2 2-2 2',
  info: 'M8 1.5a6.5 6.5 0 1 0 0 13 6.5 6.5 0 1 0 0-13M8 7.5v4M8 5h.01',
  check: 'M3 8.5l3 3 7-7',
  more: 'M3.5 8h.01M8 8h.01M12.5 8h.01',
  chevronDown: 'M4 6l4 4 4-4',
  chevronUp: 'M4 10l4-4 4 4',
  chevronRight: 'M6 4l4 4-4 4',
  chevronLeft: 'M10 4 6 8l4 4',
  arrowUp: 'M8 13V3M4 7l4-4 4 4',
  arrowDown: 'M8 3v10M4 9l4 4 4-4',
  arrowLeft: 'M13 8H3M7 4 3 8l4 4',
  home: 'M2 7.5 8 2.5l6 5M3.5 6.5v7h9v-7M6.5 13.5v-4h3v4',
  search: 'M7 2.5a4.5 4.5 0 1 0 0 9 4.5 4.5 0 1 0 0-9M10.2 10.2l3.8 3.8',
  settings: 'M8 5.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 1 0 0-5M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4',
} as const;

const WINDOW_PATHS = {
  windowMinimize: 'M0 5.5h10',
  windowMaximize: 'M.5 .5h9v9h-9z',
  windowRestore: 'M.5 2.5h7v7h-7zM2.5 2.5v-2h7v7h-2',
  windowClose: 'M0 0l10 10M10 0 0 10',
} as const;

export type IconName = keyof typeof PATHS | keyof typeof WINDOW_PATHS;

export const ICON_NAMES: readonly IconName[] = [...Object.keys(PATHS), ...Object.keys(WINDOW_PATHS)] as IconName[];

function drawing(name: IconName): { d: string; box: number; width: number; cap: 'round' | 'square' } {
  if (name in WINDOW_PATHS) return { d: WINDOW_PATHS[name as keyof typeof WINDOW_PATHS], box: 10, width: 1, cap: 'square' };
  return { d: PATHS[name as keyof typeof PATHS], box: 16, width: 1.5, cap: 'round' };
}

export function Icon({ name, size, className, style }: { name: IconName; size?: number; className?: string; style?: CSSProperties }) {
  const { d, box, width, cap } = drawing(name);
  const px = size ?? (box === 10 ? 10 : 16);
  return (
    <svg
      className={className}
      style={style}
      width={px}
      height={px}
      viewBox={`0 0 ${box} ${box}`}
      fill="none"
      stroke="currentColor"
      strokeWidth={width}
      strokeLinecap={cap}
      strokeLinejoin={cap === 'round' ? 'round' : 'miter'}
      aria-hidden="true"
      focusable="false"
    >
      <path d={d} />
    </svg>
  );
}

/** The same icon as a plain element, for code outside the view framework. */
export function iconElement(name: IconName, size?: number): SVGSVGElement {
  const { d, box, width, cap } = drawing(name);
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  const px = String(size ?? (box === 10 ? 10 : 16));
  for (const [k, v] of Object.entries({ width: px, height: px, viewBox: `0 0 ${box} ${box}`, fill: 'none', stroke: 'currentColor', 'stroke-width': String(width), 'stroke-linecap': cap, 'aria-hidden': 'true' })) {
    svg.setAttribute(k, v);
  }
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', d);
  svg.appendChild(path);
  return svg;
}
