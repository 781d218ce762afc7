// The health page's rules: which overview rows show as cards and how, the
// values of a daily point, the week (Monday to Sunday), month and year views
// built from the daily points, the samples window of a day, and ECG traces.
import { dateText } from '../../../ui/dates';
import type { HealthDailyPoint, HealthDailySeries } from '../../../bridge/replies';

export interface HealthSummaryRow {
  Source: string;
  Category: string;
  Table: string;
  Count: number;
  Detail: string;
  DataType: number;
  Value: number;
  Mode: string;
  Unit: string;
}

// Identifiers shown as a number of records rather than a figure.
export const COUNTED_IDENTIFIERS: ReadonlySet<string> = new Set(['ecgSample']);

export function visibleCards(rows: readonly HealthSummaryRow[], search: string): HealthSummaryRow[] {
  const q = search.trim().toLowerCase();
  const unknownWanted = q.startsWith('type_');
  return rows.filter((r) => {
    if (r.DataType < 0) return false;
    if (r.Table.startsWith('type_') && !unknownWanted) return false;
    const shows = COUNTED_IDENTIFIERS.has(r.Table) ? r.Count > 0 : r.Value !== 0;
    if (!shows) return false;
    return !q || [r.Category, r.Table, r.Detail].some((f) => f.toLowerCase().includes(q));
  });
}

export const modeLabel = (mode: string): string =>
  mode === 'sum' ? 'HEALTH_MODE_TOTAL' : mode === 'duration' ? 'HEALTH_MODE_TOTAL_TIME' : 'HEALTH_MODE_AVERAGE';

const UNIT_WORDS: Record<string, string> = {
  步: 'HEALTH_UNIT_STEPS',
  '次/分': 'HEALTH_UNIT_BPM',
  公里: 'HEALTH_UNIT_KM',
  千卡: 'HEALTH_UNIT_KCAL',
  层: 'HEALTH_UNIT_FLOORS',
  小时: 'HEALTH_UNIT_HOURS',
  公斤: 'HEALTH_UNIT_KG',
  厘米: 'HEALTH_UNIT_CM',
};

// A translated unit word, or the unit as it stands.
export const unitText = (unit: string, t: (key: string) => string): string => (UNIT_WORDS[unit] ? t(UNIT_WORDS[unit]) : unit);

export function hoursMinutes(hours: number): { h: number; m: number } {
  const total = Math.round(hours * 60);
  return { h: Math.floor(total / 60), m: total % 60 };
}

// The figure of a point as the chart shows it.
export function pointValue(series: Pick<HealthDailySeries, 'Mode' | 'Scale'>, p: HealthDailyPoint): number {
  if (series.Mode === 'sum') return p.Sum * series.Scale;
  if (series.Mode === 'duration') return p.DurationSec / 3600;
  return p.Avg * series.Scale;
}

export interface DayFact {
  key: string; // catalogue key of the label
  value: number; // in the series' display unit; hours for sleep stages
  hours: boolean;
}

const STAGE_KEYS: Record<string, string> = {
  deep: 'HEALTH_STAGE_DEEP',
  core: 'HEALTH_STAGE_CORE',
  rem: 'HEALTH_STAGE_REM',
  awake: 'HEALTH_STAGE_AWAKE',
};

// What a day shows beyond its bar: the average kind's average, minimum and
// maximum; a night's time per sleep stage. A total has nothing more.
export function dayFacts(series: Pick<HealthDailySeries, 'Mode' | 'Scale'>, p: HealthDailyPoint): DayFact[] {
  if (series.Mode === 'sum') return [];
  if (series.Mode === 'duration')
    return Object.keys(STAGE_KEYS)
      .filter((stage) => (p.StageSec?.[stage] ?? 0) > 0)
      .map((stage) => ({ key: STAGE_KEYS[stage], value: (p.StageSec?.[stage] ?? 0) / 3600, hours: true }));
  return [
    { key: 'HEALTH_MODE_AVERAGE', value: p.Avg * series.Scale, hours: false },
    { key: 'HEALTH_MIN', value: p.Min * series.Scale, hours: false },
    { key: 'HEALTH_MAX', value: p.Max * series.Scale, hours: false },
  ];
}

const pad = (n: number) => String(n).padStart(2, '0');
const parseDate = (s: string) => new Date(Number(s.slice(0, 4)), Number(s.slice(5, 7)) - 1, Number(s.slice(8, 10)));

// The Monday that begins the week of a date text.
export function weekStart(date: string): string {
  const d = parseDate(date);
  const back = (d.getDay() + 6) % 7;
  return dateText(new Date(d.getFullYear(), d.getMonth(), d.getDate() - back));
}

export type Period = 'day' | 'week' | 'month' | 'year';
export type SpanPeriod = Exclude<Period, 'day'>;

// The key of the week (its Monday), month (YYYY-MM) or year (YYYY) of a date text.
const periodOf: Record<SpanPeriod, (date: string) => string> = {
  week: weekStart,
  month: (d) => d.slice(0, 7),
  year: (d) => d.slice(0, 4),
};

// The weeks, months or years that hold at least one point, oldest first.
export function periodKeys(series: Pick<HealthDailySeries, 'Points'>, period: SpanPeriod): string[] {
  return [...new Set(series.Points.map((p) => periodOf[period](p.Date)))].sort();
}

// Several points as one: counts, sums, durations and stage times added up,
// the lowest minimum and the highest maximum, and the average of all their
// samples (not of their averages, so a day of many readings weighs more).
export function combinedPoint(date: string, points: readonly HealthDailyPoint[]): HealthDailyPoint {
  const add = (f: (p: HealthDailyPoint) => number) => points.reduce((s, p) => s + f(p), 0);
  const count = add((p) => p.Count);
  const sum = add((p) => p.Sum);
  const stages: Record<string, number> = {};
  for (const p of points) for (const [stage, sec] of Object.entries(p.StageSec ?? {})) stages[stage] = (stages[stage] ?? 0) + sec;
  return {
    Date: date,
    Count: count,
    Sum: sum,
    Avg: count > 0 ? sum / count : 0,
    Min: Math.min(...points.map((p) => p.Min)),
    Max: Math.max(...points.map((p) => p.Max)),
    DurationSec: add((p) => p.DurationSec),
    ...(Object.keys(stages).length ? { StageSec: stages } : {}),
  };
}

export interface PeriodSlot {
  key: string; // a date text, or YYYY-MM in a year
  point: HealthDailyPoint | null; // null when the data has nothing there
}

// The slots of one period: the seven days from the week's Monday, every day
// of the month, or the twelve months of the year with each month's points
// combined.
export function periodSlots(series: Pick<HealthDailySeries, 'Points'>, period: SpanPeriod, key: string): PeriodSlot[] {
  if (period === 'year') {
    return Array.from({ length: 12 }, (_, i) => {
      const month = `${key}-${pad(i + 1)}`;
      const points = series.Points.filter((p) => p.Date.slice(0, 7) === month);
      return { key: month, point: points.length ? combinedPoint(month, points) : null };
    });
  }
  const first = parseDate(period === 'week' ? key : `${key}-01`);
  const days = period === 'week' ? 7 : new Date(first.getFullYear(), first.getMonth() + 1, 0).getDate();
  const byDate = new Map(series.Points.map((p) => [p.Date, p]));
  return Array.from({ length: days }, (_, i) => {
    const date = dateText(new Date(first.getFullYear(), first.getMonth(), first.getDate() + i));
    return { key: date, point: byDate.get(date) ?? null };
  });
}

// The heading of a period: the week's first and last day (written as every
// other date is), or the month or the year in the reader's language.
export function periodTitle(period: SpanPeriod, key: string, locale: string): string {
  if (period === 'year') return new Intl.DateTimeFormat(locale, { year: 'numeric' }).format(parseDate(`${key}-01-01`));
  if (period === 'month') return new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'long' }).format(parseDate(`${key}-01`));
  const monday = parseDate(key);
  const sunday = new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + 6);
  return `${dateText(monday)} – ${dateText(sunday)}`;
}

// The label under a slot: the weekday in a week, the day number in a month,
// the month's short name in a year.
export function slotLabel(period: SpanPeriod, key: string, locale: string): string {
  if (period === 'month') return String(Number(key.slice(8, 10)));
  if (period === 'year') return new Intl.DateTimeFormat(locale, { month: 'short' }).format(parseDate(`${key}-01`));
  return new Intl.DateTimeFormat(locale, { weekday: 'short' }).format(parseDate(key));
}

// The samples window of a day (Unix seconds): midnight to midnight, for sleep
// from 6 hours before to 18 hours after that midnight.
export function samplesWindow(date: string, sleep: boolean): { start: number; end: number } {
  const d = parseDate(date);
  const midnight = d.getTime() / 1000;
  const next = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() / 1000;
  if (sleep) return { start: midnight - 6 * 3600, end: midnight + 18 * 3600 };
  return { start: midnight, end: next };
}

export interface PlotMark {
  from: number; // hours since the window's start
  to: number; // the same as `from` for a reading at one moment
  level: number; // 0 to 1 of the highest value; 1 for spans of time
}

// The samples of a day placed by the hour of their window: readings as
// points scaled to the highest one, spans of time (sleep) as bars; a mark
// is cut to the window.
export function hourMarks(samples: readonly { Time: number; Value: number; DurationSec: number }[], window: { start: number; end: number }, spans: boolean): PlotMark[] {
  const hours = (t: number) => (Math.min(Math.max(t, window.start), window.end) - window.start) / 3600;
  const top = Math.max(0, ...samples.map((x) => x.Value));
  return samples.map((x) => ({
    from: hours(x.Time),
    to: spans ? hours(x.Time + Math.max(0, x.DurationSec)) : hours(x.Time),
    level: spans ? 1 : top > 0 ? Math.max(0, x.Value) / top : 0,
  }));
}

// The trace between its own minimum (0) and maximum (1).
export function scaledTrace(voltages: readonly number[]): number[] {
  if (voltages.length === 0) return [];
  const lo = Math.min(...voltages);
  const hi = Math.max(...voltages);
  if (hi === lo) return voltages.map(() => 0.5);
  return voltages.map((v) => (v - lo) / (hi - lo));
}
