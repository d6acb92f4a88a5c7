// The clone chip of the status bars: failed clones, finished ones, and the ones running.

import { Spinner } from '../kit/Spinner';
import type { CloneJob, CloneJobMap } from '../model/dialogs/cloneJobs';
import { CLONE_CHIP_TEXTS } from '../model/dialogs/texts';

export interface ChipPart {
  key: 'sso' | 'failed' | 'done' | 'running';
  text: string;
  action: 'fix' | 'show' | 'open';
  /** The job meant when exactly one is. */
  job: CloneJob | null;
  spinner: boolean;
}

/** The parts of the chip, in the order they show. */
export function chipParts(jobs: CloneJobMap): ChipPart[] {
  const all = [...jobs.values()];
  const failed = all.filter((j) => j.state.kind === 'failed' && j.state.error.kind !== 'cancelled');
  const sso = failed.filter((j) => j.state.kind === 'failed' && j.state.error.kind === 'ssoBlocked');
  const other = failed.filter((j) => !sso.includes(j));
  const done = all.filter((j) => j.state.kind === 'done');
  const running = all.filter((j) => j.state.kind === 'running').length;
  const queued = all.filter((j) => j.state.kind === 'queued').length;
  const one = (list: CloneJob[]) => (list.length === 1 ? list[0]! : null);
  const parts: ChipPart[] = [];
  if (sso.length > 0) {
    parts.push({ key: 'sso', text: sso.length === 1 ? CLONE_CHIP_TEXTS.needsSso(sso[0]!.req.name) : CLONE_CHIP_TEXTS.manyNeedSso(sso.length), action: 'fix', job: one(sso), spinner: false });
  }
  if (other.length > 0) {
    parts.push({ key: 'failed', text: other.length === 1 ? CLONE_CHIP_TEXTS.couldntClone(other[0]!.req.name) : CLONE_CHIP_TEXTS.manyCouldntClone(other.length), action: 'show', job: one(other), spinner: false });
  }
  if (sso.length === 0 && done.length > 0) {
    parts.push(
      done.length === 1
        ? { key: 'done', text: CLONE_CHIP_TEXTS.isCloned(done[0]!.req.name), action: 'open', job: done[0]!, spinner: false }
        : { key: 'done', text: CLONE_CHIP_TEXTS.manyReady(done.length), action: 'show', job: null, spinner: false },
    );
  }
  if (running + queued > 0) {
    const active = all.filter((j) => j.state.kind === 'running' || j.state.kind === 'queued');
    parts.push({ key: 'running', text: CLONE_CHIP_TEXTS.cloning(running, queued), action: 'show', job: one(active), spinner: true });
  }
  return parts;
}

export function CloneChip({ jobs, onShow, onOpen }: { jobs: CloneJobMap; onShow: (job: CloneJob | null) => void; onOpen: (job: CloneJob) => void }) {
  const parts = chipParts(jobs);
  if (parts.length === 0) return null;
  return (
    <span className="vorn-clone-chip vorn-row-gap vorn-fade-in" role="status">
      {parts.map((p) => (
        <span key={p.key} className="vorn-row-gap">
          {p.spinner && <Spinner size={12} />}
          <span>{p.text}</span>
          <button type="button" className="vorn-link vorn-badge-in" onClick={() => (p.action === 'open' && p.job ? onOpen(p.job) : onShow(p.job))}>
            {p.action === 'fix' ? CLONE_CHIP_TEXTS.fix : p.action === 'open' ? CLONE_CHIP_TEXTS.open : CLONE_CHIP_TEXTS.show}
          </button>
        </span>
      ))}
    </span>
  );
}
