// How every page writes a moment: year-month-day, then the 24-hour clock,
// all numbers zero-padded, in the computer's local time. Both languages use
// this one numeric form (it reads the same in each, unlike a locale's own
// form, which would follow the browser rather than the chosen language).
// A missing moment (0 or below, not a number) is the empty text.

export type Precision = 'minutes' | 'seconds';

// The date pickers' layout of the same form.
export const DATE_LAYOUT = 'YYYY-MM-DD';

const pad = (n: number) => String(n).padStart(2, '0');

const valid = (d: Date | null): d is Date => d !== null && Number.isFinite(d.getTime());

// "2026-01-02"
export function dateText(d: Date | null): string {
  if (!valid(d)) return '';
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// "15:04" or "15:04:05"
export function clockText(d: Date | null, precision: Precision = 'seconds'): string {
  if (!valid(d)) return '';
  const hm = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  return precision === 'seconds' ? `${hm}:${pad(d.getSeconds())}` : hm;
}

// "2026-01-02 15:04:05" (or without the seconds)
export function dateTimeText(d: Date | null, precision: Precision = 'seconds'): string {
  if (!valid(d)) return '';
  return `${dateText(d)} ${clockText(d, precision)}`;
}

// The moment of Unix seconds; null for 0, below 0 or no number.
export function fromUnix(seconds: unknown): Date | null {
  return typeof seconds === 'number' && seconds > 0 ? new Date(seconds * 1000) : null;
}

// The moment of nanoseconds since 1970; null for 0, below 0 or no number.
export function fromUnixNs(ns: unknown): Date | null {
  return typeof ns === 'number' && ns > 0 ? new Date(ns / 1e6) : null;
}

export const unixDateTime = (seconds: unknown, precision: Precision = 'seconds'): string =>
  dateTimeText(fromUnix(seconds), precision);
export const unixDate = (seconds: unknown): string => dateText(fromUnix(seconds));
export const unixClock = (seconds: unknown, precision: Precision = 'seconds'): string =>
  clockText(fromUnix(seconds), precision);

// A length of time: "1:02:05", or "2:05" under an hour; whole seconds.
export function durationText(seconds: number): string {
  const s = Math.max(0, Math.trunc(Number.isFinite(seconds) ? seconds : 0));
  const m = Math.floor(s / 60);
  const h = Math.floor(m / 60);
  return h > 0 ? `${h}:${pad(m % 60)}:${pad(s % 60)}` : `${m}:${pad(s % 60)}`;
}
