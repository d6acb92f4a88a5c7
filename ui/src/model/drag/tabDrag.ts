// Dragging tabs along the tab strip: a press becomes a drag after 4 units, a ghost follows
// the pointer, the other tabs make room, and a release reports the new place (or lands
// back). The click the browser sends after a drag is swallowed.

export const DRAG_THRESHOLD_SQUARED = 16;
export const EDGE_ZONE = 32;
export const EDGE_SPEED = 18;
export const BAND_BELOW = 24;
export const LAND_MS = 200;
const EASE = 'cubic-bezier(0.22, 1, 0.36, 1)';

/** The slot of a pointer among item midpoints: how many lie left of it. */
export function slotAt(midpoints: readonly number[], x: number): number {
  return midpoints.filter((m) => m < x).length;
}

/**
 * The key the source goes in front of for a slot among the other items (null: the end),
 * or undefined when the drop would leave it where it is.
 */
export function dropBefore(keys: readonly string[], source: string, slot: number): string | null | undefined {
  const others = keys.filter((k) => k !== source);
  const before = others[slot] ?? null;
  const at = keys.indexOf(source);
  const after = keys[at + 1] ?? null;
  return before === after ? undefined : before;
}

/** How far each of the other items moves to open the slot: by one gap, left or right. */
export function roomShifts(count: number, from: number, slot: number, gap: number): number[] {
  return Array.from({ length: count }, (_, i) => {
    // i indexes the other items; the source sat between i = from - 1 and i = from.
    if (slot < from && i >= slot && i < from) return gap;
    if (slot > from && i >= from && i < slot) return -gap;
    return 0;
  });
}

/** The scroll speed near an edge: towards it, faster the closer the pointer. */
export function edgeSpeed(x: number, left: number, right: number): number {
  if (x - left < EDGE_ZONE) return -EDGE_SPEED * (1 - Math.max(0, x - left) / EDGE_ZONE);
  if (right - x < EDGE_ZONE) return EDGE_SPEED * (1 - Math.max(0, right - x) / EDGE_ZONE);
  return 0;
}

export interface TabDragOptions {
  /** The tab list; its items carry `data-bar-item` with their key. */
  list: HTMLElement;
  /** The bar: its vertical band is where the tab strip takes a drop. */
  bar: HTMLElement;
  reducedMotion: boolean;
  onDrop: (key: string, before: string | null) => void;
}

interface Running {
  key: string;
  source: HTMLElement;
  startX: number;
  startY: number;
  grabX: number;
  x: number;
  y: number;
  dragging: boolean;
  ghost: HTMLElement | null;
  others: HTMLElement[];
  keys: string[];
  from: number;
  gap: number;
  slot: number | null;
  frame: number | null;
  carry: number;
}

export class TabDrag {
  private run: Running | null = null;
  private readonly undo: (() => void)[] = [];

  constructor(private readonly options: TabDragOptions) {}

  get dragging(): boolean {
    return this.run?.dragging ?? false;
  }

  /** A primary-button press on a tab (not on its buttons). */
  press(e: PointerEvent, key: string, source: HTMLElement): void {
    if (e.button !== 0 || !e.isPrimary) return;
    if ((e.target as HTMLElement).closest('[data-no-drag]')) return;
    this.end(false);
    const r = source.getBoundingClientRect();
    this.run = {
      key,
      source,
      startX: e.clientX,
      startY: e.clientY,
      grabX: Math.min(e.clientX - r.left, r.width / 2),
      x: e.clientX,
      y: e.clientY,
      dragging: false,
      ghost: null,
      others: [],
      keys: [],
      from: -1,
      gap: 0,
      slot: null,
      frame: null,
      carry: 0,
    };
    const on = <K extends keyof WindowEventMap>(type: K, fn: (ev: WindowEventMap[K]) => void, capture = false) => {
      window.addEventListener(type, fn, capture);
      this.undo.push(() => window.removeEventListener(type, fn, capture));
    };
    on('pointermove', (ev) => this.move(ev));
    on('pointerup', () => this.end(true));
    on('pointercancel', () => this.end(false));
    on('blur', () => this.end(false));
    on(
      'keydown',
      (ev) => {
        if (ev.key === 'Escape' && this.run?.dragging) {
          ev.preventDefault();
          ev.stopPropagation();
          this.end(false);
        }
      },
      true,
    );
  }

  dispose(): void {
    this.end(false);
  }

  private move(e: PointerEvent): void {
    const run = this.run;
    if (!run) return;
    if ((e.buttons & 1) === 0) {
      this.end(false);
      return;
    }
    run.x = e.clientX;
    run.y = e.clientY;
    if (!run.dragging) {
      const dx = e.clientX - run.startX;
      const dy = e.clientY - run.startY;
      if (dx * dx + dy * dy < DRAG_THRESHOLD_SQUARED) return;
      this.begin(run);
    }
    run.frame ??= requestAnimationFrame(() => this.frame());
  }

  private begin(run: Running): void {
    run.dragging = true;
    document.body.style.userSelect = 'none';
    const items = [...this.options.list.querySelectorAll<HTMLElement>('[data-bar-item]')];
    run.keys = items.map((el) => el.dataset.barItem!);
    run.from = run.keys.indexOf(run.key);
    run.others = items.filter((el) => el !== run.source);
    const style = getComputedStyle(run.source);
    run.gap = run.source.getBoundingClientRect().width + parseFloat(style.marginLeft || '0') + parseFloat(style.marginRight || '0');
    const ghost = run.source.cloneNode(true) as HTMLElement;
    for (const a of ['id', 'tabindex', 'data-bar-item', 'data-tab-path', 'role', 'aria-selected']) ghost.removeAttribute(a);
    ghost.querySelectorAll('[id], [tabindex]').forEach((el) => {
      el.removeAttribute('id');
      el.removeAttribute('tabindex');
    });
    const r = run.source.getBoundingClientRect();
    ghost.setAttribute('data-bar-ghost', '');
    ghost.setAttribute('aria-hidden', 'true');
    ghost.style.cssText = `position:fixed;left:0;top:0;width:${r.width}px;height:${r.height}px;z-index:60;pointer-events:none;margin:0;transform:translate(${r.left}px, ${r.top}px)`;
    document.body.appendChild(ghost);
    run.ghost = ghost;
    run.source.style.opacity = '0';
    if (!this.options.reducedMotion) for (const el of run.others) el.style.transition = `transform 200ms ${EASE}`;
  }

  private frame(): void {
    const run = this.run;
    if (!run || !run.dragging) return;
    run.frame = null;
    const { list, bar } = this.options;
    const box = bar.getBoundingClientRect();
    const listBox = list.getBoundingClientRect();
    const inBand = run.y >= box.top && run.y <= box.bottom + BAND_BELOW;
    // Scrolls the list near its edges while the pointer is over it.
    if (inBand && run.x >= listBox.left && run.x <= listBox.right) {
      run.carry += edgeSpeed(run.x, listBox.left, listBox.right);
      const whole = Math.trunc(run.carry);
      if (whole !== 0) {
        list.scrollLeft += whole;
        run.carry -= whole;
      }
    }
    const mids = run.others.map((el) => {
      const r = el.getBoundingClientRect();
      const shift = new DOMMatrixReadOnly(getComputedStyle(el).transform === 'none' ? undefined : getComputedStyle(el).transform).m41;
      return r.left - shift + r.width / 2;
    });
    run.slot = inBand ? slotAt(mids, run.x) : null;
    const shifts = run.slot === null ? run.others.map(() => 0) : roomShifts(run.others.length, run.from, run.slot, run.gap);
    run.others.forEach((el, i) => {
      el.style.transform = shifts[i] ? `translateX(${shifts[i]}px)` : '';
    });
    if (run.ghost) {
      const gh = run.ghost.getBoundingClientRect().height;
      const y = inBand ? box.bottom - gh : run.y - gh / 2;
      run.ghost.style.transform = `translate(${run.x - run.grabX}px, ${y}px)`;
    }
    if (this.run?.dragging) run.frame = requestAnimationFrame(() => this.frame());
  }

  private end(drop: boolean): void {
    for (const u of this.undo.splice(0)) u();
    const run = this.run;
    this.run = null;
    if (!run) return;
    if (run.frame !== null) cancelAnimationFrame(run.frame);
    if (!run.dragging) return;
    // The click that follows the release must not activate what lies under it.
    const swallow = (ev: MouseEvent) => {
      ev.stopPropagation();
      ev.preventDefault();
    };
    window.addEventListener('click', swallow, { capture: true, once: true });
    setTimeout(() => window.removeEventListener('click', swallow, { capture: true }), 0);
    const before = drop && run.slot !== null ? dropBefore(run.keys, run.key, run.slot) : undefined;
    const ghost = run.ghost;
    const settle = () => {
      ghost?.remove();
      run.source.style.opacity = '';
      for (const el of run.others) {
        el.style.transform = '';
        el.style.transition = '';
      }
      document.body.style.userSelect = '';
    };
    if (before !== undefined) {
      for (const el of run.others) {
        el.style.transition = '';
        el.style.transform = '';
      }
      this.options.onDrop(run.key, before);
      settle();
      return;
    }
    if (this.options.reducedMotion || !ghost || typeof ghost.animate !== 'function' || !run.source.isConnected) {
      settle();
      return;
    }
    for (const el of run.others) el.style.transform = '';
    const home = run.source.getBoundingClientRect();
    const anim = ghost.animate([{ transform: ghost.style.transform }, { transform: `translate(${home.left}px, ${home.top}px)` }], { duration: LAND_MS, easing: EASE, fill: 'forwards' });
    anim.onfinish = settle;
    anim.oncancel = settle;
  }
}

// ---- Rows of a panel column or section ------------------------------------------------------

export interface ListRow {
  key: string;
  group: string;
}

/**
 * Where a dragged item lands in a column or section: "home" when the pointer is over the
 * source's own row of another group, else the row of the target's group it goes in front
 * of (null: after its last row), or undefined when that leaves it where it is.
 */
export function columnDrop(rows: readonly ListRow[], source: string | null, target: string, slot: number): 'home' | { before: string | null } | undefined {
  const from = source === null ? -1 : rows.findIndex((r) => r.key === source);
  if (from >= 0 && from === slot && rows[from]!.group !== target) return 'home';
  const others = rows.filter((r) => r.key !== source);
  const before = others.slice(slot).find((r) => r.group === target)?.key ?? null;
  if (from >= 0 && rows[from]!.group === target) {
    const next = rows.slice(from + 1).find((r) => r.group === target)?.key ?? null;
    if (next === before) return undefined;
  }
  return { before };
}

/** The text face over a column or section. */
export const columnFace = (name: string, group: string) => `${name} → ${group}`;
