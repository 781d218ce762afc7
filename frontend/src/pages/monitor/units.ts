// Figures of the monitor pages in readable units: bytes with 1024 as the
// step, CPU time from nanoseconds, percentages and counts.
import { i18n, t } from '../../locales';

// Bytes in B, KB, MB or GB with 1024 as the step.
export function formatBytes(v: number): string {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let x = v;
  let i = 0;
  while (Math.abs(x) >= 1024 && i < units.length - 1) {
    x /= 1024;
    i++;
  }
  return `${i === 0 ? Math.round(x) : x.toFixed(1)} ${units[i]}`;
}

export const formatPercent = (v: number): string => `${v.toFixed(1)}%`;

// A whole number with the language's digit grouping.
export const formatCount = (v: number): string => new Intl.NumberFormat(i18n.global.locale.value).format(Math.round(v));

// A duration given in nanoseconds: milliseconds below a second, tenths of a
// second below a minute, then minutes and seconds, then hours and minutes.
export function formatNanoseconds(ns: number): string {
  const ms = ns / 1e6;
  if (Math.abs(ms) < 1000) return t('UNIT_MS', { n: Math.round(ms) });
  const s = ms / 1000;
  if (Math.abs(s) < 60) return t('UNIT_SECONDS', { n: s.toFixed(1) });
  const whole = Math.floor(s);
  if (whole < 3600) return t('UNIT_MIN_SEC', { m: Math.floor(whole / 60), s: whole % 60 });
  return t('UNIT_HOUR_MIN', { h: Math.floor(whole / 3600), m: Math.floor((whole % 3600) / 60) });
}
