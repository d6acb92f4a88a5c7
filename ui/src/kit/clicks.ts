// A menu choice made with the first click of a double click: the rest of that double click
// lands on whatever the choice left under the pointer (the question it opened, a row under
// the closed menu), where it would take the focus, close the question as a press outside it,
// or count as a double click there. It is swallowed before anything in the page sees it.

/** How far apart in time and space two presses are still one double click. */
const DOUBLE_MS = 500;
const DOUBLE_PX = 4;

const MOUSE = ['mousedown', 'mouseup', 'click', 'dblclick'] as const;
const POINTER = ['pointerdown', 'pointerup'] as const;

export function swallowRestOfClick(first: { clientX: number; clientY: number; timeStamp: number }, win: Window = window): void {
  // Mouse events count their clicks: up to the next press that starts a click of its own.
  const mouse = (e: MouseEvent) => {
    if (e.detail <= 1) {
      if (e.type === 'mousedown') off();
      return;
    }
    e.preventDefault();
    e.stopPropagation();
  };
  // Pointer events do not: a press near the first one and soon after it is its second click.
  const pointer = (e: PointerEvent) => {
    if (e.timeStamp - first.timeStamp > DOUBLE_MS || Math.abs(e.clientX - first.clientX) > DOUBLE_PX || Math.abs(e.clientY - first.clientY) > DOUBLE_PX) return;
    e.stopPropagation();
  };
  const off = () => {
    for (const type of MOUSE) win.removeEventListener(type, mouse, true);
    for (const type of POINTER) win.removeEventListener(type, pointer, true);
  };
  for (const type of MOUSE) win.addEventListener(type, mouse, true);
  for (const type of POINTER) win.addEventListener(type, pointer, true);
}
