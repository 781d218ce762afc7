// The battery page's figures from the rows of the battery methods.
import { num } from './dates';

export interface Span {
  from: number;
  to: number;
}

export const LEVEL_BUCKETS = 160;

interface Timed {
  timestamp?: unknown;
  [k: string]: unknown;
}

const inWindow = (t: number, start: number, end: number) => t >= start && t <= end;
const truthy = (v: unknown) => v === true || v === 1 || v === '1' || v === 'true';

// The mean level of each of `n` equal buckets across the window (null: no sample).
export function levelBuckets(rows: readonly Timed[], start: number, end: number, n = LEVEL_BUCKETS): (number | null)[] {
  const sum = new Array<number>(n).fill(0);
  const count = new Array<number>(n).fill(0);
  const width = (end - start + 1) / n;
  for (const r of rows) {
    const t = num(r.timestamp);
    const level = num(r.Level);
    if (!inWindow(t, start, end) || !Number.isFinite(level)) continue;
    const i = Math.min(n - 1, Math.floor((t - start) / width));
    sum[i] += level;
    count[i]++;
  }
  return sum.map((s, i) => (count[i] ? Math.round((s / count[i]) * 10) / 10 : null));
}

// The interface rows when any lies in the window, else the detail rows.
export function levelRows(ui: readonly Timed[], detail: readonly Timed[], start: number, end: number): readonly Timed[] {
  return ui.some((r) => inWindow(num(r.timestamp), start, end)) ? ui : detail;
}

// Spans where `on` holds, from rows in time order; an open span ends at `end`.
export function spans(rows: readonly Timed[], on: (r: Timed) => boolean, start: number, end: number): Span[] {
  const out: Span[] = [];
  let open: number | null = null;
  for (const r of [...rows].sort((a, b) => num(a.timestamp) - num(b.timestamp))) {
    const t = num(r.timestamp);
    if (!Number.isFinite(t)) continue;
    if (on(r) && open === null) open = Math.max(t, start);
    else if (!on(r) && open !== null) {
      if (t > start) out.push({ from: open, to: Math.min(t, end) });
      open = null;
    }
  }
  if (open !== null && open < end) out.push({ from: open, to: end });
  return out.filter((s) => s.to > s.from && s.from <= end);
}

export const chargingSpans = (rows: readonly Timed[], start: number, end: number) =>
  spans(rows, (r) => truthy(r.IsCharging), start, end);
export const lowPowerSpans = (rows: readonly Timed[], start: number, end: number) =>
  spans(rows, (r) => num(r.Value) === 1, start, end);

// Power-off periods from the shutdown list, cut to the window.
export function offSpans(shutdowns: readonly { shutdownAt?: number; bootAt?: number }[], start: number, end: number): Span[] {
  return shutdowns
    .filter((s) => Number.isFinite(s.shutdownAt) && Number.isFinite(s.bootAt) && s.bootAt! > s.shutdownAt!)
    .map((s) => ({ from: Math.max(s.shutdownAt!, start), to: Math.min(s.bootAt!, end) }))
    .filter((s) => s.to > s.from);
}

export interface Point {
  t: number;
  v: number;
}

// One value series of the detail rows inside the window, values inside [lo, hi].
export function series(rows: readonly Timed[], key: string, start: number, end: number, lo = -Infinity, hi = Infinity): Point[] {
  const out: Point[] = [];
  for (const r of rows) {
    const t = num(r.timestamp);
    const v = num(r[key]);
    if (inWindow(t, start, end) && Number.isFinite(v) && v >= lo && v <= hi) out.push({ t, v });
  }
  return out.sort((a, b) => a.t - b.t);
}

export const temperatures = (rows: readonly Timed[], start: number, end: number) => series(rows, 'Temperature', start, end, 5, 100);
export const voltages = (rows: readonly Timed[], start: number, end: number) => series(rows, 'Voltage', start, end, 2000, 5000);
export const currents = (rows: readonly Timed[], start: number, end: number) => series(rows, 'InstantAmperage', start, end);

export interface BatteryKpis {
  peakTemperature: number | null;
  peakChargingCurrent: number | null;
  averageDischargeCurrent: number | null;
  voltageMin: number | null;
  voltageMax: number | null;
}

export function kpis(rows: readonly Timed[], start: number, end: number): BatteryKpis {
  const temps = temperatures(rows, start, end).map((p) => p.v);
  const volts = voltages(rows, start, end).map((p) => p.v);
  const amps = currents(rows, start, end).map((p) => p.v);
  const charging = amps.filter((a) => a > 0);
  const discharging = amps.filter((a) => a < 0);
  const max = (a: number[]) => (a.length ? Math.max(...a) : null);
  const min = (a: number[]) => (a.length ? Math.min(...a) : null);
  return {
    peakTemperature: max(temps),
    peakChargingCurrent: max(charging),
    averageDischargeCurrent: discharging.length ? Math.round(discharging.reduce((s, a) => s + a, 0) / discharging.length) : null,
    voltageMin: min(volts),
    voltageMax: max(volts),
  };
}
