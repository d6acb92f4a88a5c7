// Which element of the list draws which row. A row entering the window takes over the slot of
// one that left, and slots never change places, so a scroll updates the list's elements in
// place: it adds, removes and moves none while the window keeps its size.

export class RowSlots {
  private slotOf = new Map<number, number>();

  /** The rows first..last by slot: `out[slot]` is the row it draws, or -1 for a free slot. */
  place(first: number, last: number): number[] {
    const next = new Map<number, number>();
    const taken: boolean[] = [];
    for (const [index, slot] of this.slotOf) {
      if (index < first || index > last) continue;
      next.set(index, slot);
      taken[slot] = true;
    }
    let free = 0;
    for (let i = first; i <= last; i++) {
      if (next.has(i)) continue;
      while (taken[free]) free++;
      taken[free] = true;
      next.set(i, free);
    }
    this.slotOf = next;
    const out: number[] = new Array(taken.length).fill(-1);
    for (const [index, slot] of next) out[slot] = index;
    return out;
  }
}
