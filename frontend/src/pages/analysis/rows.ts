// Shaping shared by the table-driven analysis pages: the rows of a table in a
// query answer, the rows of the day, per-hour buckets and top-ten rankings.
import { num } from './dates';

export type Row = Record<string, unknown>;
export type Tables = Record<string, Row[]>;

// The rows of one table of a QueryMultiRaw answer; a missing table reads as empty.
export function tableRows(data: unknown, table: string): Row[] {
  if (!data || typeof data !== 'object') return [];
  const rows = (data as Record<string, unknown>)[table];
  return Array.isArray(rows) ? rows.filter((r): r is Row => !!r && typeof r === 'object') : [];
}

// A value's text form; missing reads as empty.
export function text(v: unknown): string {
  if (v === null || v === undefined) return '';
  return typeof v === 'string' ? v : String(v);
}

// A value as a number, 0 when it has none.
export const amount = (v: unknown) => {
  const n = num(v);
  return Number.isFinite(n) ? n : 0;
};

export const flag = (v: unknown) => v === true || v === 1 || v === '1' || v === 'true';

// The first non-empty value of the keys.
export function first(row: Row, keys: readonly string[]): string {
  for (const k of keys) {
    const v = text(row[k]).trim();
    if (v) return v;
  }
  return '';
}

// Whether a row belongs to the day window [start, end] by its time and the length of its period.
export function inDay(row: Row, start: number, end: number): boolean {
  const t = num(row.timestamp);
  if (!Number.isFinite(t)) return false;
  const span = num(row.timeInterval);
  if (!(span > 0)) return t >= start && t <= end;
  if (span < 3600) return t >= start && t < end;
  const hour = Math.round(t / 3600) * 3600;
  if (span < 86400) return hour >= start && hour < end;
  const middle = hour + span / 2;
  return hour < end && middle >= start && middle < start + 86400;
}

export const dayRows = (rows: readonly Row[], start: number, end: number) => rows.filter((r) => inDay(r, start, end));

// Interval rows that overlap the window (an interval may start the hour before).
export const overlapping = (rows: readonly Row[], start: number, end: number) =>
  rows.filter((r) => {
    const from = num(r.timestamp);
    const to = num(r.timestampEnd);
    return Number.isFinite(from) && (to > from ? from <= end && to > start : from >= start && from <= end);
  });


export const HOURS = 24;

// Adds `value` over the hours from the window start that [from, to] covers, by overlap;
// a point (to <= from) goes to its own hour.
export function spread(buckets: number[], start: number, from: number, to: number, value: number): void {
  if (!Number.isFinite(from) || !Number.isFinite(value)) return;
  if (!(to > from)) {
    const i = Math.floor((from - start) / 3600);
    if (i >= 0 && i < buckets.length) buckets[i] += value;
    return;
  }
  const length = to - from;
  for (let i = Math.max(0, Math.floor((from - start) / 3600)); i < buckets.length; i++) {
    const lo = start + i * 3600;
    const hi = lo + 3600;
    if (lo >= to) break;
    const overlap = Math.min(hi, to) - Math.max(lo, from);
    if (overlap > 0) buckets[i] += (value * overlap) / length;
  }
}

// Per-hour sums of `value` over the rows, an interval row spread by `timestampEnd`.
export function hourly(rows: readonly Row[], start: number, value: (r: Row) => number): number[] {
  const buckets = new Array<number>(HOURS).fill(0);
  for (const r of rows) spread(buckets, start, num(r.timestamp), num(r.timestampEnd), value(r));
  return buckets;
}

export interface Ranked {
  key: string;
  name: string;
  value: number;
}

// The `n` greatest positive totals, ties by name.
export function top(totals: Map<string, { name: string; value: number }>, n = 10): Ranked[] {
  return [...totals.entries()]
    .map(([key, v]) => ({ key, name: v.name || key, value: v.value }))
    .filter((r) => r.value > 0)
    .sort((a, b) => b.value - a.value || a.name.localeCompare(b.name))
    .slice(0, n);
}

// Adds to (or, with `max`, keeps the greatest of) a keyed total.
export function tally(totals: Map<string, { name: string; value: number }>, key: string, name: string, value: number, max = false) {
  if (!key || !Number.isFinite(value)) return;
  const had = totals.get(key);
  if (!had) totals.set(key, { name, value });
  else {
    had.value = max ? Math.max(had.value, value) : had.value + value;
    if (!had.name && name) had.name = name;
  }
}
