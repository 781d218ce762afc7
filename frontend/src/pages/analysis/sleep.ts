// The Sleep & Wake page's figures: wakes per hour by reason, locked, unlocked
// and powered-off minutes per hour, unlocks per hour.
import { num } from './dates';
import { HOURS, spread, text, type Row } from './rows';
import type { Shutdown } from '../../bridge/replies';

export const SLEEP_RAW_TABLES = [
  'PLSleepWakeAgent_EventForward_PowerState',
  'PLSleepWakeAgent_EventForward_PowerState_Array_Reason',
  'PLSpringBoardAgent_EventForward_SBLock',
] as const;

// Reasons beyond the most frequent ones are shown together.
export const REASON_CLASSES = 5;
export const OTHER = '\u0000other';
export const UNKNOWN = '\u0000unknown';

const inWindow = (t: number, start: number, end: number) => Number.isFinite(t) && t >= start && t <= end;
const hourOf = (t: number, start: number) => Math.floor((t - start) / 3600);

// Wakes per hour for each reason class; a wake's reasons are its reason rows' texts joined.
export function wakesByReason(power: readonly Row[], reasons: readonly Row[], start: number, end: number): Map<string, number[]> {
  const why = new Map<string, string[]>();
  for (const r of reasons) {
    const id = text(r.FK_ID);
    const v = text(r.value).trim();
    if (!id || !v) continue;
    why.set(id, [...(why.get(id) ?? []), v]);
  }
  const wakes = power
    .filter((r) => text(r.Event) === '0' && inWindow(num(r.timestamp), start, end))
    .map((r) => ({ hour: hourOf(num(r.timestamp), start), reason: (why.get(text(r.ID)) ?? []).join(', ') || UNKNOWN }));
  const count = new Map<string, number>();
  for (const w of wakes) if (w.reason !== UNKNOWN) count.set(w.reason, (count.get(w.reason) ?? 0) + 1);
  const kept = new Set(
    [...count.entries()]
      .sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]))
      .slice(0, REASON_CLASSES)
      .map(([k]) => k),
  );
  const out = new Map<string, number[]>();
  for (const w of wakes) {
    const cls = w.reason === UNKNOWN || kept.has(w.reason) ? w.reason : OTHER;
    const row = out.get(cls) ?? new Array<number>(HOURS).fill(0);
    row[w.hour]++;
    out.set(cls, row);
  }
  return out;
}

export interface LockHours {
  locked: number[];
  unlocked: number[];
  off: number[];
  unlocks: number[];
}

// Minutes per hour in each state from the lock events up to `until` (the data end);
// before the first event the state is the opposite of that event's; power-off
// periods count as off, not as locked or unlocked.
export function lockHours(lock: readonly Row[], shutdowns: readonly Shutdown[], start: number, until: number): LockHours {
  const hours = () => new Array<number>(HOURS).fill(0);
  const out: LockHours = { locked: hours(), unlocked: hours(), off: hours(), unlocks: hours() };
  const events = lock
    .map((r) => ({ t: num(r.timestamp), locked: text(r.Locked) === '1' }))
    .filter((e) => Number.isFinite(e.t))
    .sort((a, b) => a.t - b.t);
  const off = shutdowns
    .filter((s) => Number.isFinite(s.shutdownAt) && Number.isFinite(s.bootAt) && s.bootAt! > s.shutdownAt!)
    .map((s) => ({ from: Math.max(s.shutdownAt!, start), to: Math.min(s.bootAt!, until) }))
    .filter((s) => s.to > s.from);
  for (const s of off) spread(out.off, start, s.from, s.to, (s.to - s.from) / 60);
  // A state span less its power-off parts.
  const add = (bucket: number[], from: number, to: number) => {
    let cuts = [{ from, to }];
    for (const o of off) cuts = cuts.flatMap((c) => (o.to <= c.from || o.from >= c.to ? [c] : [{ from: c.from, to: o.from }, { from: o.to, to: c.to }]));
    for (const c of cuts) if (c.to > c.from) spread(bucket, start, c.from, c.to, (c.to - c.from) / 60);
  };
  if (!events.length) return out;
  let state = !events[0].locked;
  let since = start;
  for (const e of events) {
    const at = Math.min(Math.max(e.t, start), until);
    if (at > since) add(state ? out.locked : out.unlocked, since, at);
    since = Math.max(since, at);
    if (!e.locked && state && inWindow(e.t, start, until)) out.unlocks[hourOf(e.t, start)]++;
    state = e.locked;
  }
  if (until > since) add(state ? out.locked : out.unlocked, since, until);
  return out;
}
