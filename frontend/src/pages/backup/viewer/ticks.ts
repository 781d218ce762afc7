// The ticked rows of a list view, which are its export's selection: ticking
// reports every ticked row in the list's order.
import { shallowRef, type ShallowRef } from 'vue';

export interface Ticks<R> {
  ticked: ShallowRef<Set<R>>;
  tick: (row: R, on: boolean) => void;
}

export function useTicks<R>(all: () => readonly R[], report: (rows: R[]) => void): Ticks<R> {
  const ticked = shallowRef(new Set<R>());
  function tick(row: R, on: boolean) {
    const next = new Set(ticked.value);
    if (on) next.add(row);
    else next.delete(row);
    ticked.value = next;
    report(all().filter((r) => next.has(r)));
  }
  return { ticked, tick };
}
