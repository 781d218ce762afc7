// One way of writing moments on every page: the layout in both languages,
// missing moments, and that no page builds its own date text any more.
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { i18n } from '../locales';
import { clockText, dateText, dateTimeText, durationText, fromUnixNs, unixClock, unixDate, unixDateTime } from './dates';

afterEach(() => {
  i18n.global.locale.value = 'en-US';
});

// Local moments, so the cases hold in any time zone the tests run in.
const morning = new Date(2024, 0, 5, 7, 9, 3);
const evening = new Date(2026, 11, 31, 23, 59, 59);
const unix = (d: Date) => d.getTime() / 1000;

describe('dates', () => {
  it.each(['en-US', 'zh-CN'] as const)('writes year-month-day and the 24-hour clock in %s', (lang) => {
    i18n.global.locale.value = lang;
    expect(dateTimeText(morning)).toBe('2024-01-05 07:09:03');
    expect(dateTimeText(evening, 'minutes')).toBe('2026-12-31 23:59');
    expect(dateText(evening)).toBe('2026-12-31');
    expect(clockText(evening)).toBe('23:59:59');
    expect(unixDateTime(unix(morning), 'minutes')).toBe('2024-01-05 07:09');
    expect(unixDate(unix(evening))).toBe('2026-12-31');
    expect(unixClock(unix(evening), 'minutes')).toBe('23:59');
    expect(dateTimeText(fromUnixNs(unix(morning) * 1e9 + 999_999))).toBe('2024-01-05 07:09:03');
  });

  it.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY, '1700000000', null, undefined])('leaves %s empty', (v) => {
    expect(unixDateTime(v)).toBe('');
    expect(unixDate(v)).toBe('');
    expect(unixClock(v)).toBe('');
    expect(dateTimeText(fromUnixNs(v))).toBe('');
  });

  it('leaves an unreadable date empty', () => {
    expect(dateTimeText(new Date('not a date'))).toBe('');
    expect(dateText(null)).toBe('');
  });

  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [65, '1:05'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [-3, '0:00'],
    [Number.NaN, '0:00'],
  ])('writes %s seconds as %s', (seconds, want) => {
    expect(durationText(seconds)).toBe(want);
  });

  // A page that writes a moment with the browser's locale form or with its
  // own getters shows it in a form of its own.
  it('is the only place that writes a moment', () => {
    const root = path.resolve(__dirname, '..');
    const exempt = new Set(['ui/dates.ts']);
    const ownPattern = /Date\([^)]*\)\.toLocaleString|toLocale(Date|Time)String|\bformat="YYYY|\$\{[^}]*\.get(FullYear|Month|Date|Hours|Minutes|Seconds)\(\)/;
    const offenders: string[] = [];
    const walk = (dir: string) => {
      for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, e.name);
        const rel = path.relative(root, p).split(path.sep).join('/');
        if (e.isDirectory()) {
          walk(p);
        } else if (/\.(ts|vue)$/.test(e.name) && !e.name.endsWith('.test.ts') && !exempt.has(rel)) {
          const text = fs.readFileSync(p, 'utf8');
          if (ownPattern.test(text)) offenders.push(rel);
        }
      }
    };
    walk(root);
    expect(offenders).toEqual([]);
  });
});
