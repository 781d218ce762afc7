// The ticked rows of a list view, which are its export's selection: ticking
// reports every ticked row in the list's order.
import { shallowRef } from 'vue';

export function useTicks<R>(all: () => readonly R[], report: (rows: R[]) => void) {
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
