import { describe, expect, it } from 'vitest';
import {
  combinedPoint,
  dayFacts,
  hourMarks,
  hoursMinutes,
  modeLabel,
  periodKeys,
  periodSlots,
  periodTitle,
  pointValue,
  samplesWindow,
  scaledTrace,
  slotLabel,
  unitText,
  visibleCards,
  weekStart,
  type HealthSummaryRow,
  type SpanPeriod,
} from './health';
import type { HealthDailySeries } from '../../../bridge/replies';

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
  it('weeks run Monday to Sunday', () => {
    expect(weekStart('2024-03-04')).toBe('2024-03-04'); // a Monday
    expect(weekStart('2024-03-03')).toBe('2024-02-26'); // a Sunday
    expect(weekStart('2024-01-01')).toBe('2024-01-01');
    expect(weekStart('2023-12-31')).toBe('2023-12-25');
  });

  const series = (Mode: string, Points: HealthDailySeries['Points'], Scale = 1): HealthDailySeries => ({
    DataType: 7, Identifier: 'x', Name: 'x', Mode, Unit: '', Scale, Points,
  });
  const sleep = (Date: string, deep: number, core: number, awake: number) =>
    point(Date, { Count: 3, DurationSec: deep + core, StageSec: { deep, core, awake } });
  // The periods with data, and one period's slots: how many, the first and
  // last, and the value of each slot that has data.
  const cases: {
    name: string;
    s: HealthDailySeries;
    period: SpanPeriod;
    keys: string[];
    key: string;
    slots: [number, string, string];
    values: Record<string, number>;
  }[] = [
    {
      name: 'a week from its Monday across the year boundary',
      s: series('sum', [point('2025-01-06', { Sum: 9 }), point('2025-01-05', { Sum: 4 }), point('2024-12-30', { Sum: 3 })]),
      period: 'week',
      keys: ['2024-12-30', '2025-01-06'],
      key: '2024-12-30',
      slots: [7, '2024-12-30', '2025-01-05'],
      values: { '2024-12-30': 3, '2025-01-05': 4 },
    },
    {
      name: 'a week that begins in one month and ends in the next',
      s: series('sum', [point('2024-03-03', { Sum: 2 }), point('2024-02-26', { Sum: 1 })], 2),
      period: 'week',
      keys: ['2024-02-26'],
      key: '2024-02-26',
      slots: [7, '2024-02-26', '2024-03-03'],
      values: { '2024-02-26': 2, '2024-03-03': 4 },
    },
    {
      name: 'every day of a leap February, the days without data left empty',
      s: series('sum', [point('2024-03-01', { Sum: 8 }), point('2024-02-29', { Sum: 2 }), point('2024-02-01', { Sum: 1 })]),
      period: 'month',
      keys: ['2024-02', '2024-03'],
      key: '2024-02',
      slots: [29, '2024-02-01', '2024-02-29'],
      values: { '2024-02-01': 1, '2024-02-29': 2 },
    },
    {
      name: "twelve months, each adding up its days' sums",
      s: series('sum', [point('2024-03-01', { Sum: 5 }), point('2024-01-31', { Sum: 2 }), point('2024-01-15', { Sum: 1 }), point('2023-12-31', { Sum: 7 })]),
      period: 'year',
      keys: ['2023', '2024'],
      key: '2024',
      slots: [12, '2024-01', '2024-12'],
      values: { '2024-01': 3, '2024-03': 5 },
    },
    {
      name: "a year of nights: each month's time asleep in hours, awake time left out",
      s: series('duration', [sleep('2024-03-20', 1800, 1800, 0), sleep('2024-03-04', 3600, 3600, 600), sleep('2024-01-02', 5400, 0, 0)]),
      period: 'year',
      keys: ['2024'],
      key: '2024',
      slots: [12, '2024-01', '2024-12'],
      values: { '2024-01': 1.5, '2024-03': 3 },
    },
    {
      name: "a year of readings: each month's average over all its samples, scaled",
      s: series('avg', [point('2024-05-05', { Count: 3, Sum: 3, Avg: 1, Min: 0.5, Max: 1.5 }), point('2024-05-04', { Count: 1, Sum: 2, Avg: 2, Min: 2, Max: 2 })], 60),
      period: 'year',
      keys: ['2024'],
      key: '2024',
      slots: [12, '2024-01', '2024-12'],
      values: { '2024-05': 75 }, // (3 + 2) / 4 samples, not the mean 1.5 of the two days
    },
  ];
  it.each(cases)('$name', ({ s, period, keys, key, slots, values }) => {
    expect(periodKeys(s, period)).toEqual(keys);
    const got = periodSlots(s, period, key);
    expect([got.length, got[0].key, got[got.length - 1].key]).toEqual(slots);
    expect(Object.fromEntries(got.filter((x) => x.point).map((x) => [x.key, pointValue(s, x.point!)]))).toEqual(values);
  });

  it("combines a month's points: lowest minimum, highest maximum, stage times added", () => {
    const readings = combinedPoint('2024-05', [
      point('2024-05-04', { Count: 1, Sum: 2, Avg: 2, Min: 2, Max: 2 }),
      point('2024-05-05', { Count: 3, Sum: 3, Avg: 1, Min: 0.5, Max: 1.5 }),
    ]);
    expect(dayFacts({ Mode: 'avg', Scale: 60 }, readings)).toEqual([
      { key: 'HEALTH_MODE_AVERAGE', value: 75, hours: false },
      { key: 'HEALTH_MIN', value: 30, hours: false },
      { key: 'HEALTH_MAX', value: 120, hours: false },
    ]);
    const nights = combinedPoint('2024-03', [sleep('2024-03-04', 3600, 3600, 600), point('2024-03-20', { DurationSec: 5400, StageSec: { deep: 1800, rem: 3600 } })]);
    expect(dayFacts({ Mode: 'duration', Scale: 1 }, nights)).toEqual([
      { key: 'HEALTH_STAGE_DEEP', value: 1.5, hours: true },
      { key: 'HEALTH_STAGE_CORE', value: 1, hours: true },
      { key: 'HEALTH_STAGE_REM', value: 1, hours: true },
      { key: 'HEALTH_STAGE_AWAKE', value: 1 / 6, hours: true },
    ]);
    expect(pointValue({ Mode: 'duration', Scale: 1 }, nights)).toBe(3.5);
  });

  it('titles and labels a period in the reader\'s language', () => {
    const plain = (s: string) => s.replace(/\s+/g, ' ');
    for (const lang of ['en-US', 'zh-CN']) {
      expect(plain(periodTitle('week', '2024-12-30', lang))).toBe('2024-12-30 – 2025-01-05');
      expect(plain(periodTitle('week', '2024-02-26', lang))).toBe('2024-02-26 – 2024-03-03');
    }
    expect(periodTitle('month', '2024-02', 'en-US')).toBe('February 2024');
    expect(periodTitle('month', '2024-02', 'zh-CN')).toBe('2024年2月');
    expect(periodTitle('year', '2024', 'en-US')).toBe('2024');
    expect(['2024-12-30', '2025-01-05'].map((d) => slotLabel('week', d, 'en-US'))).toEqual(['Mon', 'Sun']);
    expect(slotLabel('month', '2024-02-09', 'en-US')).toBe('9');
    expect(slotLabel('year', '2024-12', 'en-US')).toBe('Dec');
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
