// Motion shared by many views: the drop-out of leaving items and the glow of a new row.
// Nothing moves when the user asked for reduced motion.

export const EASE_OUT = 'cubic-bezier(0.22, 1, 0.36, 1)';
export const EASE_IN_OUT = 'cubic-bezier(0.65, 0, 0.35, 1)';

const reduced = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

/** The part of an element inside its clipping ancestors. */
function visibleBox(el: Element): DOMRect {
  const r = el.getBoundingClientRect();
  let { left, top, right, bottom } = r;
  for (let p = el.parentElement; p; p = p.parentElement) {
    const s = getComputedStyle(p);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const c = p.getBoundingClientRect();
    left = Math.max(left, c.left);
    top = Math.max(top, c.top);
    right = Math.min(right, c.right);
    bottom = Math.min(bottom, c.bottom);
  }
  return new DOMRect(left, top, Math.max(0, right - left), Math.max(0, bottom - top));
}

/** Copies of leaving elements fade out (moving down) above the page, the n-th 20 ms later. */
export function dropOut(elements: readonly Element[], tint: string | null = null, { px = 8, ms = 180 } = {}): void {
  if (reduced() || elements.length === 0) return;
  const overlay = document.createElement('div');
  overlay.style.cssText = 'position:fixed;inset:0;pointer-events:none;z-index:95';
  const runs: Animation[] = [];
  elements.forEach((el, n) => {
    const r = el.getBoundingClientRect();
    const clip = visibleBox(el);
    const copy = el.cloneNode(true) as HTMLElement;
    copy.removeAttribute('id');
    copy.querySelectorAll('[id]').forEach((x) => x.removeAttribute('id'));
    copy.style.cssText += `;position:fixed;margin:0;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;animation:none;clip-path:inset(${clip.top - r.top}px ${r.right - clip.right}px ${r.bottom - clip.bottom}px ${clip.left - r.left}px)`;
    if (tint) copy.style.color = tint;
    const fields = el.querySelectorAll<HTMLInputElement>('input, textarea');
    copy.querySelectorAll<HTMLInputElement>('input, textarea').forEach((f, i) => (f.value = fields[i]?.value ?? ''));
    overlay.appendChild(copy);
    if (typeof copy.animate !== 'function') return;
    runs.push(
      copy.animate([{ opacity: 1, transform: 'none' }, { opacity: 0, transform: px ? `translateY(${px}px)` : 'none' }], {
        duration: ms,
        delay: 20 * n,
        easing: 'ease-in',
        fill: 'forwards',
      }),
    );
  });
  document.body.appendChild(overlay);
  if (runs.length === 0 || runs.some((a) => !(a.finished instanceof Promise))) {
    overlay.remove();
    return;
  }
  void Promise.all(runs.map((a) => a.finished.catch(() => undefined))).then(() => overlay.remove());
}

/** The glow of a row that just appeared: its swatch pops, a wash of colour fades. */
export function glow(row: HTMLElement, swatch: HTMLElement | null, colour = 'hsl(var(--secondary))'): void {
  if (reduced() || typeof row.animate !== 'function') return;
  swatch?.animate([{ transform: 'scale(0.85)' }, { transform: 'scale(1.3)' }, { transform: 'scale(1)' }], { duration: 320, easing: EASE_OUT });
  const wash = document.createElement('span');
  wash.style.cssText = `position:absolute;inset:0;pointer-events:none;background:${colour}`;
  if (getComputedStyle(row).position === 'static') row.style.position = 'relative';
  row.appendChild(wash);
  wash.animate([{ opacity: 0.2 }, { opacity: 0 }], { duration: 800, easing: EASE_OUT }).finished.then(
    () => wash.remove(),
    () => wash.remove(),
  );
}

/** Scrolls an element to a position along the ease-in-out curve; any user input stops it. */
export function smoothScrollTo(el: HTMLElement, to: number, ms: number, curve: (t: number) => number): () => void {
  const from = el.scrollTop;
  if (reduced() || from === to) {
    el.scrollTop = to;
    return () => undefined;
  }
  let stopped = false;
  const stop = () => {
    stopped = true;
    for (const type of ['wheel', 'touchstart', 'pointerdown', 'keydown']) el.removeEventListener(type, stop);
  };
  for (const type of ['wheel', 'touchstart', 'pointerdown', 'keydown']) el.addEventListener(type, stop, { passive: true });
  const start = performance.now();
  const frame = (now: number) => {
    if (stopped) return;
    const t = Math.min(1, (now - start) / ms);
    el.scrollTop = from + (to - from) * curve(t);
    if (t < 1) requestAnimationFrame(frame);
    else stop();
  };
  requestAnimationFrame(frame);
  return stop;
}
