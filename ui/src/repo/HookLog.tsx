// The tab's hooks log: what is installed, and every commit and push run of this tab since
// the program opened, newest first, each opening to its steps.

import { useEffect, useRef, useState } from 'react';
import type { HookList } from '../api/types';
import { HookOutput } from '../kit/SmallViews';
import { duration, stepNote, type HookRun } from '../model/repo/hookRuns';
import { HOOK_TEXTS } from '../model/repo/texts';

const DOT: Record<HookRun['outcome'], string> = {
  passed: 'var(--positive)',
  failed: 'var(--negative)',
  running: 'hsl(var(--secondary))',
  cancelled: 'hsl(var(--muted-foreground))',
  skipped: 'hsl(var(--muted-foreground))',
};

export function runDot(run: HookRun): string {
  if (run.outcome === 'passed' && run.steps.some((s) => s.state === 'failed')) return 'var(--caution)';
  return DOT[run.outcome];
}

export function HookLog(p: { list: HookList | null; log: readonly HookRun[]; at: { x: number; y: number }; now: () => number; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState<number | null>(null);
  const close = useRef(p.onClose);
  close.current = p.onClose;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close.current();
      }
    };
    const outside = (e: Event) => {
      if (!(e.target instanceof Element) || ref.current?.contains(e.target)) return;
      // The toolbar's button closes the log itself.
      if (!e.target.closest('[data-hooks-button]')) close.current();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('pointerdown', outside, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('pointerdown', outside, true);
    };
  }, []);

  const hooks = p.list?.hooks ?? [];
  return (
    <div ref={ref} className="vorn-popover vorn-hook-log" role="dialog" aria-label={HOOK_TEXTS.title} style={{ left: Math.max(8, p.at.x - 480), top: p.at.y }}>
      <header>
        <strong>{HOOK_TEXTS.title}</strong> <span className="vorn-changes-count">{HOOK_TEXTS.subtitle}</span>
      </header>
      <p className="vorn-changes-count">{hooks.length === 0 || p.list === null ? HOOK_TEXTS.none : HOOK_TEXTS.installed(hooks.map((h) => h.name), p.list.dir, p.list.source)}</p>
      {p.log.length === 0 ? (
        <p>{HOOK_TEXTS.empty}</p>
      ) : (
        <ul className="vorn-hook-runs">
          {p.log.map((run) => (
            <li key={run.id}>
              <button type="button" className="vorn-hook-run" aria-expanded={open === run.id} onClick={() => setOpen(open === run.id ? null : run.id)}>
                <span className="vorn-run-dot" style={{ background: runDot(run) }} />
                <span>{new Date(run.startedAt).toLocaleTimeString('en', { timeStyle: 'short' })}</span>
                <span className="vorn-hook-run-title">{HOOK_TEXTS.runTitle(run)}</span>
                <span>{HOOK_TEXTS.outcome[run.outcome]}</span>
                <span>{duration((run.endedAt ?? p.now()) - run.startedAt)}</span>
              </button>
              {open === run.id &&
                run.steps.map((s) => (
                  <div key={s.name} className="vorn-hook-row">
                    <span>{s.name}</span>
                    <span className="vorn-hook-note">{HOOK_TEXTS.stepLine(s.code, stepNote(s, run, run.outcome === 'skipped'))}</span>
                    {s.output === '' ? <span>{HOOK_TEXTS.noOutput}</span> : <HookOutput text={s.output} />}
                  </div>
                ))}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
