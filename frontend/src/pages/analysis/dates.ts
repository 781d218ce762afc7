// The rules of the data-analysis pages that need no page: which date to show,
// the date hint, the day window of the archive context and the powered-off day.

import type { ArchiveTimezone, Shutdown } from '../../bridge/replies';

export interface DateInfoRow {
  archiveDate?: string;
  dataMin?: string;
  dataMax?: string;
}

export interface ArchiveContext {
  date: string;
  offsetMinutes: number;
  windowStart: number;
  windowEnd: number;
  dataEnd: number | null;
  subtractForeground: boolean;
  subtractBackground: boolean;
  poweredOff: boolean;
}

const DATE_RE = /^(\d{4})-(\d{2})-(\d{2})$/;

// The available dates without empty entries, ascending.
export function availableDates(data: unknown): string[] {
  if (!Array.isArray(data)) return [];
  return data.filter((d): d is string => typeof d === 'string' && d !== '').sort();
}

// The shown date: the current one while it is available and the latest is not asked for; else the greatest.
export function pickDate(available: readonly string[], current: string, latest: boolean): string {
  if (!latest && current && available.includes(current)) return current;
  return available.length ? available[available.length - 1] : '';
}

// Per archive date the row with the greatest dataMax (text order).
export function dateInfoMap(rows: unknown): Map<string, DateInfoRow> {
  const map = new Map<string, DateInfoRow>();
  if (!Array.isArray(rows)) return map;
  for (const r of rows as DateInfoRow[]) {
    if (!r || !r.archiveDate || !r.dataMax) continue;
    const had = map.get(r.archiveDate);
    if (!had || (had.dataMax ?? '') < r.dataMax) map.set(r.archiveDate, r);
  }
  return map;
}

export interface Hint {
  time: string;
  tip: 'DA_ARCHIVE_DATA_UNTIL_TIP' | 'DA_ARCHIVE_PARTIAL_DAY_TIP';
}

const pad = (n: number) => String(n).padStart(2, '0');

// The device-local hours and minutes of a Unix time.
export function deviceClock(unixSec: number, offsetMinutes: number): string {
  const d = new Date((unixSec + offsetMinutes * 60) * 1000);
  return `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`;
}

export function dateHint(info: Map<string, DateInfoRow>, date: string, ctx: ArchiveContext | null): Hint | null {
  const row = info.get(date);
  if (row?.dataMax && row.dataMax < date) return { time: row.dataMax, tip: 'DA_ARCHIVE_DATA_UNTIL_TIP' };
  if (ctx && ctx.date === date && ctx.dataEnd !== null)
    return { time: deviceClock(ctx.dataEnd, ctx.offsetMinutes), tip: 'DA_ARCHIVE_PARTIAL_DAY_TIP' };
  return null;
}

// Midnight of the date at the offset (minutes east of UTC), in Unix seconds; null when no date.
export function midnight(date: string, offsetMinutes: number): number | null {
  const m = DATE_RE.exec(date);
  if (!m) return null;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / 1000 - offsetMinutes * 60;
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// The archive context of a date from the time-zone answer (null when it failed) and the shutdowns.
// `fallbackOffsetMinutes`: the device's own offset, else the computer's.
export function archiveContext(
  date: string,
  tz: ArchiveTimezone | null,
  shutdowns: readonly Shutdown[],
  fallbackOffsetMinutes: number,
): ArchiveContext {
  const found = !!tz?.Found && isNumber(tz.OffsetSeconds);
  const offsetMinutes = found ? Math.round(tz!.OffsetSeconds! / 60) : fallbackOffsetMinutes;
  const plugged = tz?.SubtractPluggedTime !== false;
  let windowStart: number;
  let windowEnd: number;
  let dataEnd: number | null = null;
  const s = tz?.WindowStartSec;
  const e = tz?.WindowEndSec;
  if (isNumber(s) && isNumber(e) && e > 0 && e > s) {
    windowStart = s;
    windowEnd = e;
    const d = tz!.DataEndSec;
    if (isNumber(d) && s < d && d < e) dataEnd = d;
  } else {
    windowStart = midnight(date, offsetMinutes) ?? NaN;
    windowEnd = windowStart + 86399;
  }
  const poweredOff = shutdowns.some(
    (x) => isNumber(x.shutdownAt) && isNumber(x.bootAt) && x.bootAt > x.shutdownAt && x.shutdownAt <= windowStart && x.bootAt >= windowEnd,
  );
  return {
    date,
    offsetMinutes,
    windowStart,
    windowEnd,
    dataEnd,
    subtractForeground: tz?.SubtractForegroundPluggedTime ?? plugged,
    subtractBackground: tz?.SubtractBackgroundPluggedTime ?? plugged,
    poweredOff,
  };
}

// A row value as a number (numbers may arrive as numeric texts); NaN when none.
export function num(v: unknown): number {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
}

// Runs one `run` per key at a time; callers during a run share its promise.
export class SingleFlight<T> {
  private running = new Map<string, Promise<T>>();
  has(key: string): boolean {
    return this.running.has(key);
  }
  wait(key: string): Promise<T> | undefined {
    return this.running.get(key);
  }
  run(key: string, run: () => Promise<T>): Promise<T> {
    const had = this.running.get(key);
    if (had) return had;
    const p = run().finally(() => this.running.delete(key));
    this.running.set(key, p);
    return p;
  }
}
