// Chart options shared by the table-driven analysis pages: a top-ten ranking
// and per-hour bars across the day window.
import type { EChartsOption } from './echarts';
import { deviceClock, type ArchiveContext } from './dates';
import type { Ranked } from './rows';

export type Format = (v: number) => string;

export const minutes: Format = (sec) => `${Math.round(sec / 60)} min`;
export const seconds: Format = (sec) => `${Math.round(sec * 10) / 10} s`;
export const count: Format = (v) => String(Math.round(v));
// Counts get whole-number ticks only.
const ticks = (format: Format) => (format === count ? { minInterval: 1 } : {});

// A horizontal bar per ranked item, the greatest on top; null without items.
export function rankOption(items: readonly Ranked[], format: Format): EChartsOption | null {
  if (!items.length) return null;
  const shown = [...items].reverse();
  return {
    tooltip: { trigger: 'axis', axisPointer: { type: 'shadow' }, valueFormatter: (v) => format(Number(v)) },
    grid: { left: 8, right: 72, top: 8, bottom: 8, containLabel: true },
    xAxis: { type: 'value', ...ticks(format), axisLabel: { formatter: (v: number) => format(v) } },
    yAxis: { type: 'category', data: shown.map((i) => i.name), axisLabel: { width: 160, overflow: 'truncate' } },
    series: [{ type: 'bar', data: shown.map((i) => i.value), label: { show: true, position: 'right', formatter: (p) => format(Number(p.value)) } }],
  };
}

export interface HourSeries {
  name: string;
  data: readonly number[];
}

// Bars per hour from the window start (device-local hour labels); null when all are 0.
export function hourOption(series: readonly HourSeries[], ctx: ArchiveContext, format: Format, stack = false): EChartsOption | null {
  if (series.every((s) => s.data.every((v) => !v))) return null;
  const hours = (series[0]?.data ?? []).map((_, i) => deviceClock(ctx.windowStart + i * 3600, ctx.offsetMinutes));
  return {
    tooltip: { trigger: 'axis', valueFormatter: (v) => format(Number(v)) },
    legend: series.length > 1 ? { top: 0 } : undefined,
    grid: { left: 8, right: 16, top: series.length > 1 ? 32 : 12, bottom: 8, containLabel: true },
    xAxis: { type: 'category', data: hours },
    yAxis: { type: 'value', ...ticks(format), axisLabel: { formatter: (v: number) => format(v) } },
    series: series.map((s) => ({ type: 'bar' as const, name: s.name, stack: stack ? 'all' : undefined, data: [...s.data] })),
  };
}

// A line over the day window's time axis (device-local clock labels); null without points.
export function timeLineOption(name: string, points: readonly { t: number; v: number }[], ctx: ArchiveContext, format: Format): EChartsOption | null {
  if (!points.length) return null;
  return {
    tooltip: { trigger: 'axis', valueFormatter: (v) => format(Number(v)) },
    grid: { left: 8, right: 24, top: 16, bottom: 8, containLabel: true },
    xAxis: {
      type: 'time',
      min: ctx.windowStart * 1000,
      max: ctx.windowEnd * 1000,
      axisLabel: { formatter: (v: number) => deviceClock(v / 1000, ctx.offsetMinutes) },
    },
    yAxis: { type: 'value', scale: true, axisLabel: { formatter: (v: number) => format(v) } },
    series: [{ type: 'line', name, showSymbol: false, step: 'end', data: points.map((p) => [p.t * 1000, p.v]) }],
  };
}

// A per-hour option with a line of other units on a second axis; the bars' option when the line is all 0.
export function withHourLine(option: EChartsOption | null, ctx: ArchiveContext, line: HourSeries, format: Format): EChartsOption | null {
  if (line.data.every((v) => !v)) return option;
  const base = option ?? hourOption([{ name: '', data: line.data.map(() => 0) }], ctx, count)!;
  const axis = base.yAxis as object;
  return {
    ...base,
    legend: { top: 0 },
    grid: { left: 8, right: 16, top: 32, bottom: 8, containLabel: true },
    tooltip: { trigger: 'axis' },
    yAxis: [axis, { type: 'value', splitLine: { show: false }, axisLabel: { formatter: (v: number) => format(v) } }],
    series: [
      ...(option ? (base.series as object[]) : []),
      { type: 'line', name: line.name, yAxisIndex: 1, showSymbol: false, data: [...line.data], tooltip: { valueFormatter: (v: unknown) => format(Number(v)) } },
    ],
  } as EChartsOption;
}
