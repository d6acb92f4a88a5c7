// When each piece of a graph transition starts and how long it runs. Every transition fits
// in 900 ms: the moves wait for exits and gathers, and a late end squeezes what comes after
// the lead-in.

import type { Plan } from './plan';

export const EASE_1 = 'cubic-bezier(0.22, 1, 0.36, 1)';
export const EASE_2 = 'cubic-bezier(0.65, 0, 0.35, 1)';
export const BUDGET = 900;
export const HOLD_MS = 150;

export type ExitStyle = 'fold' | 'peel' | 'fade' | 'hold';

const EXIT = { fold: { ms: 320, easing: EASE_2 }, peel: { ms: 240, easing: EASE_1 }, fade: { ms: 200, easing: EASE_1 } } as const;
const GATHER_COPY = 560;
const GATHER_MEMBER = 520;
const MOVE = 320;
const LIFT = 500;
const ARRIVE = 200;
const GLIDE = 360;
const HEAD = 380;
const PILL_OUT = 120;
const POP = 320;

export type Target =
  | { kind: 'row' | 'dot' | 'cell' | 'message' | 'shaCell'; index: number }
  | { kind: 'exit' | 'gather' | 'glide' | 'pillExit'; n: number }
  | { kind: 'head' };

export interface Step {
  target: Target;
  frames: Keyframe[];
  delay: number;
  duration: number;
  easing: string;
  fill: FillMode;
}

export type Landing =
  | { kind: 'row'; index: number; at: number; tone: 'secondary' | 'ai' | null }
  | { kind: 'wip'; at: number }
  | { kind: 'ref'; ref: string; index: number | null; at: number; glow: boolean };

export interface Measured {
  /** Top of the working-changes row relative to the list, or null when row 0 is something else. */
  wipY: number | null;
  /** The offset of each gliding pill, in the plan's order. */
  glides: { dx: number; dy: number }[];
  head: { dx: number; dy: number; sx: number } | null;
}

export interface Schedule {
  style: Exclude<ExitStyle, 'hold'> | 'hold';
  lead: number;
  stagger: number;
  gatherStagger: number;
  movesAt: number;
  steps: Step[];
  landings: Landing[];
  /** The time the last step ends, or null while exits are held. */
  end: number | null;
}

const translate = (x: number, y: number) => `translate(${x}px, ${y}px)`;

/** Lays out a plan's steps; `elapsed` is the time already spent when held exits resume. */
export function schedule(plan: Plan, requested: ExitStyle, measured: Measured, elapsed = 0): Schedule {
  const style: ExitStyle = requested === 'fold' && measured.wipY === null ? 'fade' : requested;
  const holding = style === 'hold';
  const exits = plan.exits.length;
  const lead = exits > 0 ? Math.max(plan.glides.length > 0 ? GLIDE : 0, elapsed) : 0;
  const exitMs = style === 'hold' ? 0 : EXIT[style].ms;
  const stagger = style === 'peel' ? Math.min(40, Math.max(0, BUDGET - lead - EXIT.peel.ms - MOVE) / Math.max(1, exits - 1)) : 0;
  const exitsEnd = holding || exits === 0 ? lead : lead + (exits - 1) * stagger + exitMs;

  const gatherMs = (copy: boolean) => (copy ? GATHER_COPY : GATHER_MEMBER);
  const longest = Math.max(0, ...plan.gathers.map((g) => gatherMs(g.copy)));
  const gathers = plan.gathers.length;
  const gatherStagger = gathers <= 1 ? 0 : Math.min(50, Math.max(0, (BUDGET - longest - MOVE) / (gathers - 1)));
  const gathersEnd = Math.max(0, ...plan.gathers.map((g, n) => n * gatherStagger + gatherMs(g.copy)));
  const g = Math.max(exitsEnd, gathersEnd);

  const steps: Step[] = [];
  const landings: Landing[] = [];
  const add = (target: Target, frames: Keyframe[], delay: number, duration: number, easing = EASE_1, fill: FillMode = 'backwards') =>
    steps.push({ target, frames, delay, duration, easing, fill });

  const folding = style === 'fold' && measured.wipY !== null;
  const arrivals = [...plan.moves.values()].filter((m) => m.kind === 'arrive').length;
  const arriveStagger = arrivals <= 1 ? 0 : Math.min(120, 600 / arrivals);
  const settling = new Set<number>();
  for (const [index, move] of plan.moves) {
    const from = (dy: number) => [{ transform: translate(0, dy) }, { transform: translate(0, 0) }];
    switch (move.kind) {
      case 'shift':
        add({ kind: 'row', index }, from(move.dy), g, MOVE);
        break;
      case 'settle':
        settling.add(index);
        add({ kind: 'row', index }, from(move.dy), g, MOVE);
        landings.push({ kind: 'row', index, at: g + 120, tone: move.tone });
        break;
      case 'resha':
        add({ kind: 'row', index }, from(move.dy), g, MOVE);
        add({ kind: 'shaCell', index }, [{ transform: 'translateY(60%)', opacity: 0 }, { transform: 'translateY(0)', opacity: 1 }], g + Math.min(move.order * 30, 120), ARRIVE);
        if (move.dx !== 0) add({ kind: 'dot', index }, [{ transform: translate(move.dx, 0) }, { transform: translate(0, 0) }], g, MOVE);
        break;
      case 'arrive': {
        const at = folding && index === 0 ? lead : g + move.order * arriveStagger;
        add({ kind: 'row', index }, [{ opacity: 0, transform: translate(0, 4) }, { opacity: 1, transform: translate(0, 0) }], at, ARRIVE);
        landings.push({ kind: 'row', index, at: at + ARRIVE, tone: null });
        break;
      }
      case 'lift':
        add({ kind: 'row', index }, [{ transform: translate(0, move.dy), offset: 0 }, { transform: translate(8, move.dy - 3), offset: 0.28 }, { transform: translate(0, 0), offset: 1 }], g, LIFT);
        if (move.dx !== 0) add({ kind: 'dot', index }, [{ transform: translate(move.dx, 0) }, { transform: translate(0, 0) }], g, LIFT);
        add({ kind: 'cell', index }, [{ opacity: 0 }, { opacity: 1 }], g + LIFT - 200, 200);
        add({ kind: 'message', index }, [{ opacity: 1 }, { opacity: 0.4 }, { opacity: 1 }], g + LIFT - 200, 200);
        landings.push({ kind: 'row', index, at: g + LIFT, tone: null });
        break;
    }
  }

  // Glides, pill exits and the head move run from the start.
  plan.glides.forEach((glide, n) => {
    const m = measured.glides[n] ?? { dx: 0, dy: 0 };
    add({ kind: 'glide', n }, [{ transform: translate(0, 0), offset: 0 }, { transform: translate(3, -3), offset: 0.2 }, { transform: translate(m.dx, m.dy), offset: 1 }], 0, GLIDE, EASE_1, 'both');
    landings.push({ kind: 'ref', ref: glide.ref, index: glide.toIndex, at: GLIDE, glow: !settling.has(glide.toIndex) });
  });
  plan.pillExits.forEach((_, n) => add({ kind: 'pillExit', n }, [{ opacity: 1, transform: 'scale(1)' }, { opacity: 0, transform: 'scale(0.6)' }], 0, PILL_OUT, 'ease-in', 'both'));
  if (plan.head && measured.head) {
    const h = measured.head;
    add({ kind: 'head' }, [{ transform: 'translate(0px, 0px) scaleX(1)' }, { transform: `${translate(h.dx, h.dy)} scaleX(${h.sx})` }], 0, HEAD, EASE_1, 'both');
    landings.push({ kind: 'ref', ref: plan.head.to, index: null, at: HEAD, glow: true });
  }

  plan.gathers.forEach((gather, n) => {
    const start = gather.copy ? 0.6 : 1;
    add(
      { kind: 'gather', n },
      [
        { opacity: start, transform: translate(0, 0), offset: 0, easing: EASE_1 },
        { opacity: gather.copy ? 1 : start, transform: translate(8, -3), offset: 0.27, easing: EASE_1 },
        { opacity: gather.copy ? 1 : start, transform: `${translate(gather.copy ? gather.dx : 8, gather.dy)} scaleY(1)`, offset: 0.8, easing: EASE_1 },
        { opacity: 0, transform: `${translate(gather.copy ? gather.dx : 8, gather.dy)} scaleY(0.4)`, offset: 1 },
      ],
      n * gatherStagger,
      gatherMs(gather.copy),
      'linear',
      'both',
    );
  });
  const firstGather = plan.gathers[0];
  if (firstGather && settling.has(firstGather.toIndex)) {
    const members = plan.gathers.filter((x) => !x.copy).length;
    add({ kind: 'dot', index: firstGather.toIndex }, [{ transform: 'scale(0.85)' }, { transform: 'scale(1.3)' }, { transform: 'scale(1)' }], members * gatherStagger + 400, POP);
  }

  if (!holding) {
    const byHeight = plan.exits.map((e, n) => ({ n, lower: plan.exits.filter((o) => o.y > e.y).length }));
    for (const { n, lower } of byHeight) {
      const e = plan.exits[n]!;
      const frames: Keyframe[] =
        style === 'fold'
          ? [{ opacity: 1, transform: `${translate(0, 0)} scaleY(1)` }, { opacity: 0, transform: `${translate(0, (measured.wipY ?? 0) - e.y)} scaleY(0.4)` }]
          : style === 'peel'
            ? [{ opacity: 1, transform: translate(0, 0) }, { opacity: 0, transform: translate(28, 0) }]
            : [{ opacity: 1 }, { opacity: 0 }];
      add({ kind: 'exit', n }, frames, lead + stagger * lower, exitMs, EXIT[style].easing, 'both');
    }
    if (folding && exits > 0) landings.push({ kind: 'wip', at: g });
  }

  // The budget: everything from the lead-in on is squeezed to end by 900 ms.
  let end = Math.max(0, ...steps.map((s) => s.delay + s.duration));
  if (end > BUDGET && lead < BUDGET) {
    const k = (BUDGET - lead) / (end - lead);
    for (const s of steps) {
      if (s.delay < lead) continue;
      s.delay = lead + (s.delay - lead) * k;
      s.duration *= k;
    }
    for (const l of landings) {
      if (l.kind === 'ref' && lead > 0) continue;
      if (l.at >= lead) l.at = lead + (l.at - lead) * k;
    }
    end = BUDGET;
  }
  return { style, lead, stagger, gatherStagger, movesAt: g, steps, landings, end: holding ? null : end };
}
