// The strip above the graph while a branch scope is on: how many own commits the branches
// in scope have that the base doesn't, a way to step through them, and a way out.

import { lensText, type Lens } from '../model/branches/model';
import { LENS_TEXTS } from '../model/branches/texts';

export function LensStrip(p: { lens: Lens; base: string; onNext: () => void; onShowAll: () => void }) {
  return (
    <div className="vorn-lens" role="status">
      <span className="vorn-lens-text">{lensText(p.lens, p.base)}</span>
      <button type="button" className="vorn-button vorn-button-small" disabled={p.lens.shas.length === 0} onClick={p.onNext}>
        {LENS_TEXTS.next}
      </button>
      <button type="button" className="vorn-button vorn-button-small" onClick={p.onShowAll}>
        {LENS_TEXTS.showAll}
      </button>
    </div>
  );
}
