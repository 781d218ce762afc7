import { describe, expect, it } from 'vitest';
import { SingleFlight, archiveContext, availableDates, dateHint, dateInfoMap, deviceClock, midnight, num, pickDate } from './dates';

const MAY2 = 1714608000; // 2024-05-02 00:00 UTC

describe('dates of the data-analysis pages', () => {
  it('keeps the chosen date while it is available, else takes the latest', () => {
    const dates = availableDates(['2024-05-02', '', '2024-04-30', 7, '2024-05-01']);
    expect(dates).toEqual(['2024-04-30', '2024-05-01', '2024-05-02']);
    expect(pickDate(dates, '2024-05-01', false)).toBe('2024-05-01');
    expect(pickDate(dates, '2024-05-01', true)).toBe('2024-05-02');
    expect(pickDate(dates, '2024-04-01', false)).toBe('2024-05-02');
    expect(pickDate([], '2024-05-01', false)).toBe('');
  });

  it('hints with the greater dataMax of a date, else with the data end', () => {
    const info = dateInfoMap([
      { archiveDate: '2024-05-02', dataMax: '2024-04-29 10:00:00' },
      { archiveDate: '2024-05-02', dataMax: '2024-04-30 08:15:00' },
      { archiveDate: '2024-05-03' },
      { dataMax: '2024-05-01 00:00:00' },
    ]);
    expect([...info.keys()]).toEqual(['2024-05-02']);
    expect(dateHint(info, '2024-05-02', null)).toEqual({ time: '2024-04-30 08:15:00', tip: 'DA_ARCHIVE_DATA_UNTIL_TIP' });
    const ctx = archiveContext('2024-05-03', { Found: true, OffsetSeconds: 28800, WindowStartSec: MAY2 + 57600, WindowEndSec: MAY2 + 57600 + 86399, DataEndSec: MAY2 + 57600 + 3600 * 13 + 120 }, [], 0);
    expect(dateHint(info, '2024-05-03', ctx)).toEqual({ time: '13:02', tip: 'DA_ARCHIVE_PARTIAL_DAY_TIP' });
    expect(dateHint(info, '2024-05-04', ctx)).toBeNull();
  });

  it('takes the archive window, or computes it from the date and offset', () => {
    const given = archiveContext('2024-05-02', { Found: true, OffsetSeconds: 19830, WindowStartSec: 10, WindowEndSec: 20, DataEndSec: 20 }, [], 0);
    expect([given.offsetMinutes, given.windowStart, given.windowEnd, given.dataEnd]).toEqual([331, 10, 20, null]);
    // WindowEndSec 0: the date did not read; the pages compute the window themselves.
    const computed = archiveContext('2024-05-02', { Found: true, OffsetSeconds: -18000, WindowStartSec: 0, WindowEndSec: 0 }, [], 60);
    expect([computed.windowStart, computed.windowEnd]).toEqual([MAY2 + 18000, MAY2 + 18000 + 86399]);
    const fallback = archiveContext('2024-05-02', null, [], 120);
    expect(fallback.windowStart).toBe(MAY2 - 7200);
    expect(midnight('2024-5-2', 0)).toBeNull();
  });

  it('reads the plugged-time flags with their fallbacks', () => {
    const flags = (tz: object) => {
      const c = archiveContext('2024-05-02', tz, [], 0);
      return [c.subtractForeground, c.subtractBackground];
    };
    expect(flags({})).toEqual([true, true]);
    expect(flags({ SubtractPluggedTime: false })).toEqual([false, false]);
    expect(flags({ SubtractPluggedTime: false, SubtractForegroundPluggedTime: true })).toEqual([true, false]);
  });

  it('marks a day powered off only when one shutdown spans the whole window', () => {
    const tz = { Found: true, OffsetSeconds: 0, WindowStartSec: MAY2, WindowEndSec: MAY2 + 86399 };
    const off = (s: object[]) => archiveContext('2024-05-02', tz, s, 0).poweredOff;
    expect(off([{ shutdownAt: MAY2 - 10, bootAt: MAY2 + 90000 }])).toBe(true);
    expect(off([{ shutdownAt: MAY2 + 10, bootAt: MAY2 + 90000 }])).toBe(false);
    expect(off([{ shutdownAt: MAY2 - 10, bootAt: MAY2 + 500 }, { shutdownAt: MAY2 + 600, bootAt: MAY2 + 90000 }])).toBe(false);
  });

  it('reads numbers and numeric texts alike and formats device clock times', () => {
    expect([num(5), num('5'), num(' 2.5 '), num(''), num(null)].map(String)).toEqual(['5', '5', '2.5', 'NaN', 'NaN']);
    expect(deviceClock(MAY2 + 3600 * 9 + 60 * 7, -60)).toBe('08:07');
  });

  it('runs one refresh per device and hands every caller its answer', async () => {
    const flight = new SingleFlight<number>();
    let runs = 0;
    let release!: (v: number) => void;
    const first = flight.run('A', () => new Promise<number>((r) => { runs++; release = r; }));
    const second = flight.run('A', () => Promise.resolve(-1));
    const other = flight.run('B', () => Promise.resolve(2));
    expect(flight.has('A')).toBe(true);
    release(1);
    expect(await Promise.all([first, second, other])).toEqual([1, 1, 2]);
    expect(runs).toBe(1);
    expect(flight.has('A')).toBe(false);
  });
});
