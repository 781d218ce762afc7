import { describe, expect, it } from 'vitest';
import {
  hourMarks,
  hoursMinutes,
  modeLabel,
  monthBuckets,
  pointValue,
  samplesWindow,
  scaledTrace,
  unitText,
  visibleCards,
  weekBuckets,
  weekStart,
  yearBuckets,
  type HealthDailySeries,
  type HealthSummaryRow,
} from './health';

const row = (o: Partial<HealthSummaryRow>): HealthSummaryRow => ({
  Source: 's', Category: 'c', Table: 'stepCount', Count: 1, Detail: '', DataType: 7, Value: 1, Mode: 'sum', Unit: '', ...o,
});
const point = (Date: string, o: Partial<HealthDailySeries['Points'][number]> = {}) => ({
  Date, Count: 1, Sum: 0, Avg: 0, Min: 0, Max: 0, DurationSec: 0, ...o,
});

describe('health cards', () => {
  it('shows rows with a figure, counted kinds with records, unknown types only when asked', () => {
    const rows = [
      row({ Table: 'stepCount', Value: 5 }),
      row({ Table: 'heartRate', Value: 0 }),
      row({ Table: 'ecgSample', Value: 0, Count: 3 }),
      row({ Table: 'ecgSample', Value: 0, Count: 0, Source: 'other' }),
      row({ Table: 'type_9999', Value: 2, Category: 'Unknown type' }),
      row({ Table: 'sources', DataType: -1, Value: 0, Count: 4 }),
    ];
    expect(visibleCards(rows, '').map((r) => r.Table)).toEqual(['stepCount', 'ecgSample']);
    expect(visibleCards(rows, ' TYPE_').map((r) => r.Table)).toEqual(['type_9999']);
    expect(visibleCards(rows, 'step').map((r) => r.Table)).toEqual(['stepCount']);
  });

  it('labels modes and units', () => {
    expect(['sum', 'duration', 'avg', 'avgKeepZero', ''].map(modeLabel)).toEqual([
      'HEALTH_MODE_TOTAL', 'HEALTH_MODE_TOTAL_TIME', 'HEALTH_MODE_AVERAGE', 'HEALTH_MODE_AVERAGE', 'HEALTH_MODE_AVERAGE',
    ]);
    const t = (k: string) => `<${k}>`;
    expect(unitText('步', t)).toBe('<HEALTH_UNIT_STEPS>');
    expect(unitText('次/分', t)).toBe('<HEALTH_UNIT_BPM>');
    expect(unitText('mmHg', t)).toBe('mmHg');
    expect(hoursMinutes(7.5)).toEqual({ h: 7, m: 30 });
    expect(hoursMinutes(0.999)).toEqual({ h: 1, m: 0 });
  });
});

describe('daily views', () => {
  const steps: HealthDailySeries = {
    DataType: 7, Identifier: 'stepCount', Name: 'Steps', Mode: 'sum', Unit: '步', Scale: 1,
    Points: [point('2024-03-04', { Sum: 10 }), point('2024-03-03', { Sum: 5 }), point('2024-02-26', { Sum: 1 }), point('2023-12-31', { Sum: 2 })],
  };

  it('weeks run Monday to Sunday', () => {
    expect(weekStart('2024-03-04')).toBe('2024-03-04'); // a Monday
    expect(weekStart('2024-03-03')).toBe('2024-02-26'); // a Sunday
    expect(weekStart('2024-01-01')).toBe('2024-01-01');
    expect(weekStart('2023-12-31')).toBe('2023-12-25');
    expect(weekBuckets(steps).map((b) => [b.key, b.value])).toEqual([
      ['2023-12-25', 2],
      ['2024-02-26', 6],
      ['2024-03-04', 10],
    ]);
  });

  it('months and years add sums and average readings', () => {
    expect(monthBuckets(steps).map((b) => [b.key, b.value])).toEqual([['2023-12', 2], ['2024-02', 1], ['2024-03', 15]]);
    expect(yearBuckets(steps).map((b) => [b.key, b.value])).toEqual([['2023', 2], ['2024', 16]]);
    const hr: HealthDailySeries = { ...steps, Mode: 'avg', Scale: 60, Points: [point('2024-03-04', { Avg: 1 }), point('2024-03-05', { Avg: 2 })] };
    expect(monthBuckets(hr)[0].value).toBe(90);
    expect(pointValue({ Mode: 'duration', Scale: 1 }, point('x', { DurationSec: 27000 }))).toBe(7.5);
  });

  it('asks for whole local days, and sleep from six in the evening before', () => {
    const midnight = new Date(2024, 2, 10).getTime() / 1000;
    const day = samplesWindow('2024-03-10', false);
    expect(day.start).toBe(midnight);
    expect(day.end).toBe(new Date(2024, 2, 11).getTime() / 1000);
    expect(samplesWindow('2024-03-10', true)).toEqual({ start: midnight - 6 * 3600, end: midnight + 18 * 3600 });
  });

  it("places a day's samples by the hour of its window, cut to the window", () => {
    const w = { start: 1000, end: 1000 + 24 * 3600 };
    const readings = [
      { Time: 1000 + 2 * 3600, Value: 40, DurationSec: 0 },
      { Time: 1000 + 12.5 * 3600, Value: 80, DurationSec: 60 },
    ];
    expect(hourMarks(readings, w, false)).toEqual([
      { from: 2, to: 2, level: 0.5 },
      { from: 12.5, to: 12.5, level: 1 },
    ]);
    const night = [
      { Time: 1000 - 3600, Value: 3, DurationSec: 2.5 * 3600 }, // began before the window
      { Time: 1000 + 23 * 3600, Value: 4, DurationSec: 3 * 3600 }, // runs past its end
      { Time: 1000 + 5 * 3600, Value: 2, DurationSec: -60 },
    ];
    expect(hourMarks(night, w, true)).toEqual([
      { from: 0, to: 1.5, level: 1 },
      { from: 23, to: 24, level: 1 },
      { from: 5, to: 5, level: 1 },
    ]);
    expect(hourMarks([{ Time: 1000, Value: 0, DurationSec: 0 }], w, false)).toEqual([{ from: 0, to: 0, level: 0 }]);
  });

  it('scales a trace between its own minimum and maximum', () => {
    expect(scaledTrace([-1, 0, 3])).toEqual([0, 0.25, 1]);
    expect(scaledTrace([2, 2])).toEqual([0.5, 0.5]);
    expect(scaledTrace([])).toEqual([]);
  });
});
