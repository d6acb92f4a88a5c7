// Dragging in the tab bar and the group panels: tabs, chips and panel rows. A press becomes
// a drag after 4 units, a ghost follows the pointer, the target list makes room, and a
// release reports the drop (or lands back). The click the browser sends after a drag is
// swallowed.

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

export type DragSource = { kind: 'tab'; key: string } | { kind: 'chip'; id: string } | { kind: 'row'; path: string; group: string };

export type DragTarget =
  | { kind: 'tabs'; before: string | null }
  | { kind: 'chips'; before: string | null }
  | { kind: 'group'; id: string }
  | { kind: 'column'; id: string; before: string | null }
  | { kind: 'section'; id: string; before: string | null };

export const sourceKey = (s: DragSource): string => (s.kind === 'tab' ? s.key : s.kind === 'chip' ? s.id : s.path);

/** The group a target puts the source into, if any. */
export const targetGroup = (t: DragTarget | null): string | null => (t && (t.kind === 'group' || t.kind === 'column' || t.kind === 'section') ? t.id : null);

export interface BarDragOptions {
  /** The bar: its vertical band is where the tab strip and the chips take a drop. */
  bar: () => HTMLElement | null;
  /** The tab list; its items carry `data-bar-item` with their key. */
  tabList: () => HTMLElement | null;
  /** The chip area; its chips carry `data-bar-item` with their group id. */
  chipArea: () => HTMLElement | null;
  reducedMotion: boolean;
  accept: (source: DragSource, target: DragTarget) => boolean;
  onDrop: (source: DragSource, target: DragTarget) => void;
  /** The target under the pointer while dragging, with the source's name; nulls when the drag ends. */
  onTarget?: (source: DragSource | null, target: DragTarget | null, name: string) => void;
}

interface List {
  el: HTMLElement;
  vertical: boolean;
  items: HTMLElement[];
  keys: string[];
  groups: string[];
  /** Elements that move with the items above them ("more" rows). */
  tails: HTMLElement[];
  from: number;
  gap: number;
  marker: HTMLElement | null;
}

interface Running {
  source: DragSource;
  el: HTMLElement;
  label: string | null;
  onBegin: (() => void) | null;
  startX: number;
  startY: number;
  grabX: number;
  grabY: number;
  x: number;
  y: number;
  ghostY: number | null;
  dragging: boolean;
  ghost: HTMLElement | null;
  faces: { copy: HTMLElement; tab: HTMLElement; text: HTMLElement } | null;
  lists: Map<HTMLElement, List>;
  target: DragTarget | null;
  noop: boolean;
  frame: number | null;
  carry: number;
  dirty: boolean;
}

const STRIP = ['id', 'tabindex', 'data-bar-item', 'data-list-item', 'data-drop-tail', 'data-tab-path', 'role', 'aria-selected'];

function faceCopy(el: HTMLElement): HTMLElement {
  const copy = el.cloneNode(true) as HTMLElement;
  for (const a of STRIP) copy.removeAttribute(a);
  copy.querySelectorAll('[id], [tabindex], [data-bar-item], [data-list-item], [data-drop-tail]').forEach((x) => {
    for (const a of STRIP) x.removeAttribute(a);
  });
  copy.classList.remove('vorn-chip-pulse', 'vorn-drop-target', 'vorn-drop-over');
  copy.style.opacity = '';
  copy.style.transform = '';
  copy.style.transition = '';
  copy.style.margin = '0';
  copy.style.width = `${el.getBoundingClientRect().width}px`;
  return copy;
}

function midpoint(el: HTMLElement, vertical: boolean): number {
  const r = el.getBoundingClientRect();
  const t = getComputedStyle(el).transform;
  const m = t && t !== 'none' ? new DOMMatrixReadOnly(t) : null;
  return vertical ? r.top - (m?.m42 ?? 0) + r.height / 2 : r.left - (m?.m41 ?? 0) + r.width / 2;
}

export class BarDrag {
  private run: Running | null = null;
  private readonly undo: (() => void)[] = [];

  constructor(private readonly options: BarDragOptions) {}

  get dragging(): boolean {
    return this.run?.dragging ?? false;
  }

  /** A primary-button press of a primary pointer on a source (not on its buttons). */
  press(e: PointerEvent, source: DragSource, el: HTMLElement, label: string | null = null, onBegin: (() => void) | null = null): void {
    if (e.button !== 0 || !e.isPrimary) return;
    if ((e.target as HTMLElement | null)?.closest?.('[data-no-drag]')) return;
    this.end(false);
    const r = el.getBoundingClientRect();
    this.run = {
      source,
      el,
      label,
      onBegin,
      startX: e.clientX,
      startY: e.clientY,
      grabX: e.clientX - r.left,
      grabY: e.clientY - r.top,
      x: e.clientX,
      y: e.clientY,
      ghostY: null,
      dragging: false,
      ghost: null,
      faces: null,
      lists: new Map(),
      target: null,
      noop: false,
      frame: null,
      carry: 0,
      dirty: true,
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
    run.dirty = true;
    if (!run.dragging) {
      const dx = e.clientX - run.startX;
      const dy = e.clientY - run.startY;
      if (dx * dx + dy * dy < DRAG_THRESHOLD_SQUARED) return;
      this.begin(run);
    }
    run.frame ??= requestAnimationFrame(() => this.frame());
  }

  private join(el: HTMLElement, vertical: boolean, selector: string, gapDefault: number): List {
    const run = this.run!;
    const known = run.lists.get(el);
    if (known) return known;
    const items = [...el.querySelectorAll<HTMLElement>(selector)];
    const key = (x: HTMLElement) => x.dataset.barItem ?? x.dataset.listItem ?? '';
    const from = items.indexOf(run.el);
    const tabFace = run.faces?.tab;
    let gap = gapDefault;
    if (!vertical && from >= 0) {
      const style = getComputedStyle(run.el);
      gap = run.el.getBoundingClientRect().width + parseFloat(style.marginLeft || '0') + parseFloat(style.marginRight || '0');
    } else if (!vertical && el === this.options.tabList() && tabFace) gap = tabFace.getBoundingClientRect().width || gapDefault;
    else if (vertical) gap = items[0]?.getBoundingClientRect().height || gapDefault;
    const list: List = {
      el,
      vertical,
      items,
      keys: items.map(key),
      groups: items.map((x) => x.dataset.groupOf ?? ''),
      tails: vertical ? [...el.querySelectorAll<HTMLElement>('[data-drop-tail]')] : [],
      from,
      gap,
      marker: null,
    };
    if (!this.options.reducedMotion) for (const x of [...items, ...list.tails]) if (x !== run.el) x.style.transition = `transform 200ms ${EASE}`;
    run.lists.set(el, list);
    return list;
  }

  private begin(run: Running): void {
    run.dragging = true;
    document.body.style.userSelect = 'none';
    run.onBegin?.();
    const ghost = document.createElement('div');
    ghost.setAttribute('data-bar-ghost', '');
    ghost.setAttribute('aria-hidden', 'true');
    ghost.style.cssText = 'position:fixed;left:0;top:0;z-index:80;pointer-events:none;';
    const copy = faceCopy(run.el);
    let tab = copy;
    if (run.label !== null) {
      tab = document.createElement('div');
      tab.className = 'vorn-tab vorn-tab-selected vorn-ghost-tab';
      const text = document.createElement('span');
      text.className = 'vorn-tab-label';
      text.textContent = run.label;
      tab.appendChild(text);
      tab.insertAdjacentHTML('beforeend', '<svg width="12" height="12" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.5"><path d="M4 4l8 8M12 4l-8 8"/></svg>');
    }
    const text = document.createElement('div');
    text.className = 'vorn-ghost-text';
    for (const face of [copy, tab, text]) {
      face.style.display = face === copy ? '' : 'none';
      if (!ghost.contains(face)) ghost.appendChild(face);
    }
    document.body.appendChild(ghost);
    run.ghost = ghost;
    run.faces = { copy, tab, text };
    const r = run.el.getBoundingClientRect();
    run.grabX = Math.min(run.grabX, run.label !== null ? (tab.getBoundingClientRect().width || r.width) / 2 : r.width);
    run.grabY = Math.min(run.grabY, r.height / 2);
    ghost.style.transform = `translate(${r.left}px, ${r.top}px)`;
    const tabs = this.options.tabList();
    const chips = this.options.chipArea();
    if (run.source.kind === 'chip') {
      if (chips) this.join(chips, false, '[data-bar-item]', 0);
    } else {
      if (tabs) this.join(tabs, false, '[data-bar-item]', 0);
      if (chips) this.join(chips, false, '[data-bar-item]', 0).gap = 0;
      if (run.source.kind === 'row') {
        const own = run.el.closest<HTMLElement>('[data-drop-column]');
        if (own) this.join(own, true, '[data-list-item]', 30);
      }
    }
    run.el.style.opacity = '0';
  }

  private band(): { top: number; bottom: number } | null {
    const bar = this.options.bar();
    if (!bar) return null;
    const box = bar.getBoundingClientRect();
    return { top: box.top, bottom: box.bottom };
  }

  private findTarget(run: Running): { target: DragTarget | null; noop: boolean; list: List | null; slot: number } {
    const band = this.band();
    const inBand = band !== null && run.y >= band.top && run.y <= band.bottom + BAND_BELOW;
    const none = { target: null, noop: false, list: null, slot: -1 };
    const key = sourceKey(run.source);
    if (run.source.kind === 'chip') {
      const chips = this.options.chipArea();
      if (!chips || !inBand) return none;
      const list = this.join(chips, false, '[data-bar-item]', 0);
      const others = list.items.filter((x) => x !== run.el);
      const slot = slotAt(others.map((x) => midpoint(x, false)), run.x);
      const before = dropBefore(list.keys, key, slot);
      return { target: { kind: 'chips', before: before ?? null }, noop: before === undefined, list, slot };
    }
    const under = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(run.x, run.y) : null;
    const column = under?.closest<HTMLElement>('[data-drop-column]') ?? null;
    if (column) {
      const list = this.join(column, true, '[data-list-item]', 30);
      const rowGroup = under?.closest<HTMLElement>('[data-list-item]')?.dataset.groupOf ?? under?.closest<HTMLElement>('[data-drop-section]')?.dataset.dropSection;
      const id = rowGroup ?? column.dataset.dropColumn!;
      const others = list.items.filter((x) => x !== run.el);
      const slot = slotAt(others.map((x) => midpoint(x, true)), run.y);
      const rows = list.keys.map((k, i) => ({ key: k, group: list.groups[i]! }));
      const drop = columnDrop(rows, run.source.kind === 'row' || run.source.kind === 'tab' ? key : null, id, slot);
      if (drop === 'home') return { ...none, noop: true, list, slot };
      const kind = id === column.dataset.dropColumn ? 'column' : 'section';
      return { target: { kind, id, before: drop?.before ?? null }, noop: drop === undefined, list, slot };
    }
    const chip = under?.closest<HTMLElement>('[data-bar-item]');
    const chips = this.options.chipArea();
    if (chip && chips?.contains(chip)) return { target: { kind: 'group', id: chip.dataset.barItem! }, noop: false, list: null, slot: -1 };
    const tabs = this.options.tabList();
    if (tabs && inBand && !(run.source.kind === 'row' && run.x < tabs.getBoundingClientRect().left)) {
      const list = this.join(tabs, false, '[data-bar-item]', 0);
      const others = list.items.filter((x) => x !== run.el);
      const slot = slotAt(others.map((x) => midpoint(x, false)), run.x);
      if (run.source.kind === 'tab' && list.from >= 0) {
        const before = dropBefore(list.keys, key, slot);
        return { target: { kind: 'tabs', before: before ?? null }, noop: before === undefined, list, slot };
      }
      return { target: { kind: 'tabs', before: list.keys.filter((k) => k !== key)[slot] ?? null }, noop: false, list, slot };
    }
    return none;
  }

  private frame(): void {
    const run = this.run;
    if (!run || !run.dragging) return;
    run.frame = null;
    if (run.dirty) {
      run.dirty = false;
      const found = this.findTarget(run);
      const accepted = found.target !== null && (found.noop || this.options.accept(run.source, found.target));
      run.target = accepted ? found.target : null;
      run.noop = accepted && found.noop;
      const name = run.label ?? '';
      this.options.onTarget?.(run.source, run.target, name);
      const chips = this.options.chipArea();
      chips?.querySelectorAll('.vorn-drop-target').forEach((x) => x.classList.remove('vorn-drop-target'));
      if (run.target?.kind === 'group') chips?.querySelector(`[data-bar-item="${CSS.escape(run.target.id)}"]`)?.classList.add('vorn-drop-target');
      for (const list of run.lists.values()) this.room(list, accepted && found.list === list && run.target !== null && run.target.kind !== 'group' ? found.slot : null);
      const faces = run.faces!;
      const face = run.target?.kind === 'tabs' ? faces.tab : run.target && (run.target.kind === 'column' || run.target.kind === 'section') ? faces.text : faces.copy;
      if (face === faces.text && run.target && 'id' in run.target) {
        const over = document.querySelector<HTMLElement>(`[data-drop-column="${CSS.escape(run.target.id)}"], [data-drop-section="${CSS.escape(run.target.id)}"]`);
        faces.text.textContent = columnFace(run.label ?? '', over?.dataset.dropName ?? '');
      }
      for (const f of [faces.copy, faces.tab, faces.text]) f.style.display = f === face ? '' : 'none';
    }
    this.edgeScroll(run);
    this.place(run);
    if (this.run?.dragging) run.frame = requestAnimationFrame(() => this.frame());
  }

  private room(list: List, slot: number | null): void {
    const run = this.run!;
    const others = list.items.filter((x) => x !== run.el);
    const from = list.from >= 0 ? list.from : others.length;
    const shifts = slot === null ? others.map(() => 0) : roomShifts(others.length, from, slot, list.gap);
    others.forEach((x, i) => {
      x.style.transform = shifts[i] ? (list.vertical ? `translateY(${shifts[i]}px)` : `translateX(${shifts[i]}px)`) : '';
    });
    if (!list.vertical) return;
    // "More" rows move with the rows above them.
    for (const tail of list.tails) {
      const above = others.filter((x) => x.compareDocumentPosition(tail) & Node.DOCUMENT_POSITION_FOLLOWING).length;
      const moves = slot !== null && list.from < 0 && above >= slot;
      tail.style.transform = moves ? `translateY(${list.gap}px)` : '';
    }
    const grows = slot !== null && list.from < 0;
    list.el.style.transition = this.options.reducedMotion ? '' : `padding-bottom 200ms ${EASE}`;
    list.el.style.paddingBottom = grows ? `${list.gap}px` : '';
    if (grows) {
      if (!list.marker) {
        list.marker = document.createElement('div');
        list.marker.setAttribute('data-drop-marker', '');
        list.marker.className = 'vorn-drop-marker';
        list.el.appendChild(list.marker);
      }
      const at = others[slot] ?? null;
      const box = list.el.getBoundingClientRect();
      const top = at ? at.getBoundingClientRect().top - box.top - (at.style.transform ? list.gap : 0) : (others[others.length - 1]?.getBoundingClientRect().bottom ?? box.top) - box.top;
      list.marker.style.cssText = `position:absolute;left:4px;right:4px;top:${top + list.el.scrollTop}px;height:${list.gap}px`;
    } else {
      list.marker?.remove();
      list.marker = null;
    }
  }

  private edgeScroll(run: Running): void {
    const band = this.band();
    const inBand = band !== null && run.y >= band.top && run.y <= band.bottom + BAND_BELOW;
    const panelOpen = document.querySelector('[data-group-panel]') !== null;
    for (const list of run.lists.values()) {
      const box = list.el.getBoundingClientRect();
      const inside = run.x >= box.left && run.x <= box.right && run.y >= box.top && run.y <= box.bottom;
      let speed = 0;
      if (!list.vertical && !panelOpen && inBand && run.x >= box.left && run.x <= box.right) speed = edgeSpeed(run.x, box.left, box.right);
      if (list.vertical && inside && list.el.scrollHeight > list.el.clientHeight) speed = edgeSpeed(run.y, box.top, box.bottom);
      if (speed === 0) continue;
      run.carry += speed;
      const whole = Math.trunc(run.carry);
      if (whole === 0) continue;
      if (list.vertical) list.el.scrollTop += whole;
      else list.el.scrollLeft += whole;
      run.carry -= whole;
      run.dirty = true;
    }
  }

  private place(run: Running): void {
    const ghost = run.ghost;
    if (!ghost) return;
    const gh = ghost.getBoundingClientRect().height;
    let y = run.y - run.grabY;
    const bar = this.options.bar()?.getBoundingClientRect();
    if (bar && run.target?.kind === 'tabs') y = bar.bottom - gh;
    else if (run.target?.kind === 'chips') {
      const area = this.options.chipArea()?.getBoundingClientRect();
      if (area) y = area.top + (area.height - gh) / 2;
    }
    run.ghostY = run.ghostY === null || this.options.reducedMotion ? y : run.ghostY + (y - run.ghostY) * 0.35;
    ghost.style.transform = `translate(${run.x - run.grabX}px, ${run.ghostY}px)`;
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
    const target = drop && !run.noop ? run.target : null;
    const ghost = run.ghost;
    const settle = () => {
      ghost?.remove();
      run.el.style.opacity = '';
      for (const list of run.lists.values()) {
        for (const x of [...list.items, ...list.tails]) {
          x.style.transform = '';
          x.style.transition = '';
        }
        list.el.style.paddingBottom = '';
        list.el.style.transition = '';
        list.marker?.remove();
      }
      this.options.chipArea()?.querySelectorAll('.vorn-drop-target').forEach((x) => x.classList.remove('vorn-drop-target'));
      document.body.style.userSelect = '';
      this.options.onTarget?.(null, null, '');
    };
    const animated = !this.options.reducedMotion && ghost !== null && typeof ghost.animate === 'function';
    if (target) {
      for (const list of run.lists.values()) for (const x of list.items) x.style.transition = '';
      this.options.onDrop(run.source, target);
      if (!animated) {
        settle();
        return;
      }
      requestAnimationFrame(() => {
        const from = ghost!.style.transform;
        let to: Keyframe = { transform: from, opacity: 0 };
        if (target.kind === 'group') {
          const chip = this.options.chipArea()?.querySelector(`[data-bar-item="${CSS.escape(target.id)}"]`)?.getBoundingClientRect();
          const g = ghost!.getBoundingClientRect();
          if (chip) to = { transform: `translate(${chip.left + chip.width / 2 - g.width * 0.2}px, ${chip.top + chip.height / 2 - g.height * 0.2}px) scale(0.4)`, opacity: 0 };
        } else if (target.kind === 'tabs' || target.kind === 'chips') {
          const list = target.kind === 'tabs' ? this.options.tabList() : this.options.chipArea();
          const landed = list?.querySelector(`[data-bar-item="${CSS.escape(sourceKey(run.source))}"]`)?.getBoundingClientRect();
          if (landed) to = { transform: `translate(${landed.left}px, ${landed.top}px)` };
        }
        const anim = ghost!.animate([{ transform: from, opacity: 1 }, to], { duration: LAND_MS, easing: EASE, fill: 'forwards' });
        anim.onfinish = settle;
        anim.oncancel = settle;
      });
      return;
    }
    if (!animated) {
      settle();
      return;
    }
    for (const list of run.lists.values()) {
      for (const x of [...list.items, ...list.tails]) x.style.transform = '';
      list.el.style.paddingBottom = '';
      list.marker?.remove();
      list.marker = null;
    }
    const home = run.el.isConnected ? run.el.getBoundingClientRect() : null;
    const anim = ghost!.animate(
      [{ transform: ghost!.style.transform, opacity: 1 }, home ? { transform: `translate(${home.left}px, ${home.top}px)`, opacity: 1 } : { transform: ghost!.style.transform, opacity: 0 }],
      { duration: LAND_MS, easing: EASE, fill: 'forwards' },
    );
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
