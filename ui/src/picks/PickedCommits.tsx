// What the details column shows while commits are picked: how many, and a way to clear them.
// Squashing them needs a back end that checks the selection, which is not there yet.

import { pickedTitle } from '../model/picks/picks';
import './picks.css';

export function PickedCommits({ count, onClear }: { count: number; onClear(): void }) {
  return (
    <section className="vorn-picked" aria-label={pickedTitle(count)}>
      <h2 className="vorn-picked-title">{pickedTitle(count)}</h2>
      <button type="button" className="vorn-picked-clear" title="Esc" onClick={onClear}>
        Clear
      </button>
    </section>
  );
}
