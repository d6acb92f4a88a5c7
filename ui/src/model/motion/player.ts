// Plays a graph transition on the list's elements with the Web Animations API: rows move
// from where they were, ghosts of leaving rows fold, peel or fade, pills glide as clones,
// and each landing glows where it lands.

import type { Plan } from './plan';
import { EASE_1, schedule, type ExitStyle, type Landing, type Measured, type Schedule, type Step, type Target } from './schedule';

export interface PlayHandle {
  /** When the play ends, in ms from its start, or null while exits are held. */
  readonly end: number | null;
  resolve(style: Exclude<ExitStyle, 'hold'>): void;
  stopBar(): void;
  /** Cancels every animation and removes the clones; landing glows fade on. */
  stop(): void;
  /** Stops, and also takes away the landing glows. */
  cancel(): void;
  /** Resolves when the play ended or was stopped. */
  readonly done: Promise<void>;
}

export interface PlayOptions {
  /** The commit a leaving row falls back to; its dot glows when the play ends. */
  baseOf?: (sha: string) => string | undefined;
  /** How the working-change counts take the rows that fold into them: only `fold` glows. */
  counts?: () => 'fold' | 'peel';
}

const GLOW_MS = 800;

const rowEl = (list: HTMLElement, index: number) => list.querySelector<HTMLElement>(`.vorn-graph-layer > [data-sha][data-index="${index}"]`);
const rowOfSha = (list: HTMLElement, sha: string) => (/^[0-9a-f]+$/.test(sha) ? list.querySelector<HTMLElement>(`.vorn-graph-layer > [data-sha="${sha}"][data-index]`) : null);
const pillIn = (root: Element | null, ref: string) =>
  root ? [...root.querySelectorAll<HTMLElement>(`[data-ref="${CSS.escape(ref)}"]`)].find((el) => !el.closest('[data-ref-stack]')) ?? null : null;

/** Measures what the schedule needs before anything moves. */
export function measure(list: HTMLElement, plan: Plan): Measured {
  const row0 = rowEl(list, 0);
  const box = list.getBoundingClientRect();
  const wipY = row0 && row0.dataset.sha === 'wip' ? row0.getBoundingClientRect().top - box.top : null;
  const sources = list.querySelector('[data-ghosts] [data-sources]');
  const counted = plan.exits.length > 0 || plan.gathers.length > 0;
  const shiftOf = (index: number) => {
    const m = plan.moves.get(index);
    return counted && m && m.kind !== 'arrive' ? m.dy : 0;
  };
  const glides = plan.glides.map((g) => {
    const from = pillIn(sources, g.ref)?.getBoundingClientRect();
    const to = pillIn(rowEl(list, g.toIndex), g.ref)?.getBoundingClientRect();
    return from && to ? { dx: to.left - from.left, dy: to.top + shiftOf(g.toIndex) - from.top } : { dx: 0, dy: 0 };
  });
  let head: Measured['head'] = null;
  if (plan.head) {
    const layer = list.querySelector('.vorn-graph-layer');
    const from = pillIn(layer, plan.head.from);
    const to = pillIn(layer, plan.head.to);
    if (from && to) {
      const a = from.getBoundingClientRect();
      const b = to.getBoundingClientRect();
      const index = Number(to.closest<HTMLElement>('[data-index]')?.dataset.index ?? -1);
      head = { dx: b.left - a.left, dy: b.top + shiftOf(index) - a.top, sx: a.width > 0 ? b.width / a.width : 1 };
    }
  }
  return { wipY, glides, head };
}

interface Glow {
  overlay: HTMLElement;
  animations: Animation[];
}

/** Pops `el` and fades a glow over its row (or itself). */
function glow(el: Element | null, tone: 'secondary' | 'ai' | null): Glow | null {
  if (!el || typeof (el as HTMLElement).animate !== 'function') return null;
  const pop = (el as HTMLElement).animate([{ transform: 'scale(0.85)' }, { transform: 'scale(1.3)' }, { transform: 'scale(1)' }], { duration: 320, easing: EASE_1 });
  const host = el.closest('[data-index]') ?? el;
  const overlay = document.createElement('span');
  overlay.className = 'vorn-glow';
  overlay.dataset.tone = tone === 'ai' ? 'emphasised' : 'secondary';
  host.appendChild(overlay);
  const fade = overlay.animate([{ opacity: 0.2 }, { opacity: 0 }], { duration: GLOW_MS, easing: 'ease-out' });
  fade.onfinish = fade.oncancel = () => overlay.remove();
  return { overlay, animations: [pop, fade] };
}

/** Plays `plan` on `list`; the ghost layer must already hold the exit, gather and source rows. */
export function play(list: HTMLElement, plan: Plan, style: ExitStyle, options: PlayOptions = {}): PlayHandle {
  const measured = measure(list, plan);
  const layer = list.querySelector<HTMLElement>('[data-ghosts]');
  const clones: HTMLElement[] = [];
  const hidden: HTMLElement[] = [];
  let animations: Animation[] = [];
  let timers: ReturnType<typeof setTimeout>[] = [];
  let bar: Animation[] = [];
  const glows: Glow[] = [];
  const glowOn = (el: Element | null, tone: 'secondary' | 'ai' | null) => {
    const g = glow(el, tone);
    if (g) glows.push(g);
  };
  let stopped = false;
  let finish!: () => void;
  const done = new Promise<void>((r) => (finish = r));
  const started = performance.now();
  let current: Schedule = schedule(plan, style, measured);

  const clone = (source: HTMLElement, offsetY = 0) => {
    const box = source.getBoundingClientRect();
    const host = layer?.getBoundingClientRect() ?? list.getBoundingClientRect();
    const copy = source.cloneNode(true) as HTMLElement;
    copy.removeAttribute('data-ref');
    copy.style.cssText += `;position:absolute;margin:0;left:${box.left - host.left}px;top:${box.top - host.top + offsetY}px;width:${box.width}px;height:${box.height}px`;
    layer?.appendChild(copy);
    clones.push(copy);
    return copy;
  };
  const sources = layer?.querySelector('[data-sources]') ?? null;
  const glideClones = plan.glides.map((g) => {
    const src = pillIn(sources, g.ref);
    return src ? clone(src) : null;
  });
  const exitClones = plan.pillExits.map((p) => {
    const src = pillIn(rowEl(list, p.index), p.ref);
    return src ? clone(src) : null;
  });
  let headFill: HTMLElement | null = null;
  if (plan.head && measured.head) {
    const src = pillIn(list.querySelector('.vorn-graph-layer'), plan.head.from);
    if (src) {
      headFill = clone(src);
      headFill.replaceChildren();
      headFill.className = 'vorn-head-fill';
      headFill.style.transformOrigin = 'left center';
    }
  }
  // A pill that something glides to stays hidden until it lands.
  const hide = (ref: string, index: number | null) => {
    const roots = [index === null ? list.querySelector('.vorn-graph-layer') : rowEl(list, index), ...(layer ? layer.querySelectorAll('[data-ghost^="exit-"]') : [])];
    for (const r of roots) {
      const pill = pillIn(r, ref);
      if (pill && !hidden.includes(pill)) {
        pill.style.visibility = 'hidden';
        hidden.push(pill);
      }
    }
  };
  for (const l of current.landings) if (l.kind === 'ref') hide(l.ref, l.index);

  const element = (t: Target): Element | null => {
    switch (t.kind) {
      case 'row':
        return rowEl(list, t.index);
      case 'dot':
        return rowEl(list, t.index)?.querySelector('[data-dot]') ?? null;
      case 'cell':
        return rowEl(list, t.index)?.querySelector('.vorn-cell-graph') ?? null;
      case 'message':
        return rowEl(list, t.index)?.querySelector('[data-message]') ?? null;
      case 'shaCell':
        return rowEl(list, t.index)?.querySelector('[data-sha-cell]') ?? null;
      case 'exit':
      case 'gather':
        return layer?.querySelector(`[data-ghost="${t.kind}-${t.n}"]`) ?? null;
      case 'glide':
        return glideClones[t.n] ?? null;
      case 'pillExit':
        return exitClones[t.n] ?? null;
      case 'head':
        return headFill;
    }
  };

  const selected = () => list.querySelector<HTMLElement>('[data-selection-bar]');
  const selectedIndex = () => {
    const row = list.querySelector<HTMLElement>('.vorn-graph-layer > [aria-selected="true"]');
    return row ? Number(row.dataset.index) : -1;
  };

  const land = (l: Landing) => {
    if (l.kind === 'wip') return (options.counts?.() ?? 'fold') === 'fold' ? glowOn(list.querySelector('[data-wip-counts]'), 'secondary') : undefined;
    if (l.kind === 'row') return glowOn(rowEl(list, l.index)?.querySelector('[data-dot]') ?? null, l.tone);
    for (const c of clones) if (glideClones.includes(c) && plan.glides[glideClones.indexOf(c)]?.ref === l.ref) c.remove();
    if (headFill && plan.head?.to === l.ref) headFill.remove();
    for (const p of hidden) if (p.dataset.ref === l.ref) p.style.visibility = '';
    if (l.glow) glowOn(pillIn(l.index === null ? list.querySelector('.vorn-graph-layer') : rowEl(list, l.index), l.ref), null);
  };

  const run = (s: Schedule, offset: number) => {
    const sel = selectedIndex();
    for (const step of s.steps) {
      const el = element(step.target);
      if (!el || typeof (el as HTMLElement).animate !== 'function') continue;
      // Added to the element's own transform, which places it in the list.
      const options = (x: Step): KeyframeAnimationOptions => ({ delay: x.delay - offset, duration: Math.max(1, x.duration), easing: x.easing, fill: x.fill, composite: 'add' });
      animations.push((el as HTMLElement).animate(step.frames, options(step)));
      if (step.target.kind === 'row' && step.target.index === sel) {
        const b = selected();
        if (b) bar.push(b.animate(step.frames, options(step)));
      }
    }
    for (const l of s.landings) timers.push(setTimeout(() => land(l), Math.max(0, l.at - offset)));
    if (s.end !== null) timers.push(setTimeout(() => end(true), Math.max(0, s.end - offset)));
  };

  const clear = () => {
    for (const a of [...animations, ...bar]) a.cancel();
    for (const t of timers) clearTimeout(t);
    animations = [];
    bar = [];
    timers = [];
  };
  // The commits that the exited rows fall back to, each once.
  const fallBack = () => {
    const bases = new Set<string>();
    for (const e of plan.exits) {
      const base = options.baseOf?.(e.row.sha);
      if (base !== undefined) bases.add(base);
    }
    for (const sha of bases) glowOn(rowOfSha(list, sha)?.querySelector('[data-dot]') ?? null, null);
  };
  const end = (played = false) => {
    if (stopped) return;
    stopped = true;
    clear();
    for (const c of clones) c.remove();
    for (const p of hidden) p.style.visibility = '';
    if (played) fallBack();
    finish();
  };

  run(current, 0);
  return {
    get end() {
      return current.end;
    },
    get done() {
      return done;
    },
    resolve(style) {
      if (stopped || current.style !== 'hold') return;
      const elapsed = performance.now() - started;
      clear();
      current = schedule(plan, style, measured, elapsed);
      run(current, elapsed);
    },
    stopBar() {
      for (const a of bar) a.cancel();
      bar = [];
    },
    stop: () => end(),
    cancel() {
      end();
      for (const g of glows.splice(0)) {
        for (const a of g.animations) a.cancel();
        g.overlay.remove();
      }
    },
  };
}
