import { describe, expect, it } from 'vitest';
import { hourly, inDay, tableRows, top } from './rows';

const S = 1714492800; // a device-local midnight
const E = S + 86399;

describe('rows of the day', () => {
  it.each([
    ['point at the end', { timestamp: E }, true],
    ['point before the start', { timestamp: S - 1 }, false],
    ['short period at the end', { timestamp: E, timeInterval: 60 }, false],
    ['short period at the start', { timestamp: S, timeInterval: '60' }, true],
    ['hourly row rounded into the day', { timestamp: S - 600, timeInterval: 3600 }, true],
    ['hourly row rounded out of the day', { timestamp: S - 2000, timeInterval: 3600 }, false],
    ["hourly row in the last hour", { timestamp: E - 2500, timeInterval: 3600 }, true],
    ['daily row from the start', { timestamp: S, timeInterval: 86400 }, true],
    ['daily row mostly the day before', { timestamp: S - 50000, timeInterval: 86400 }, false],
    ['daily row starting at the end', { timestamp: E + 1, timeInterval: 86400 }, false],
    ['no time', { timeInterval: 60 }, false],
  ])('%s', (_, row, kept) => {
    expect(inDay(row, S, E)).toBe(kept);
  });

  it('spreads an interval over the hours it covers by overlap', () => {
    const b = hourly(
      [
        { timestamp: S + 1800, timestampEnd: S + 5400, v: 10 },
        { timestamp: S - 3600, timestampEnd: S + 3600, v: 4 },
        { timestamp: String(S + 7200), v: '3' },
        { timestamp: E + 10, v: 100 },
      ],
      S,
      (r) => Number(r.v),
    );
    expect(b.slice(0, 3)).toEqual([5 + 2, 5, 3]);
    expect(b.reduce((s, v) => s + v, 0)).toBe(15);
  });

  it('reads a missing or malformed table as empty', () => {
    expect(tableRows({ A: [{ x: 1 }, null] }, 'A')).toEqual([{ x: 1 }]);
    expect(tableRows({ A: 'x' }, 'A')).toEqual([]);
    expect(tableRows(null, 'A')).toEqual([]);
    expect(tableRows({}, 'B')).toEqual([]);
  });

  it('ranks the greatest positive totals, at most ten', () => {
    const totals = new Map(Array.from({ length: 12 }, (_, i) => [`k${i}`, { name: '', value: i }] as const));
    const r = top(totals);
    expect(r).toHaveLength(10);
    expect(r[0]).toEqual({ key: 'k11', name: 'k11', value: 11 });
    expect(r.map((x) => x.value)).not.toContain(0);
  });
});
