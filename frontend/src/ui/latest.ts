// Only the latest of overlapping requests may show its answer: a list asked
// for again, another record or chat opened, before the earlier answer came.
//
//   const latest = useLatest();
//   const mine = latest.begin();
//   const res = await call(...);
//   if (!mine()) return; // a newer request began, or the old ones were dropped
//
// A ticket is a function answering whether its turn is still the latest.

export type Ticket = () => boolean;

export interface Latest {
  // Starts a new turn: every ticket handed out before goes stale.
  begin(): Ticket;
  // A ticket on the turn under way, for work that belongs to it (a picture
  // asked for in the open chat) without starting a new one.
  current(): Ticket;
  // Makes every ticket handed out so far stale.
  drop(): void;
}

export function useLatest(): Latest {
  let turn = 0;
  const ticket = (mine: number): Ticket => () => mine === turn;
  return {
    begin: () => ticket(++turn),
    current: () => ticket(turn),
    drop: () => {
      turn++;
    },
  };
}
