// How each monitor chart is drawn: its lines' titles, the unit of its value
// axis (percentages always on 0-100), and the ECharts option for a series,
// with the value under the pointer in the tooltip.
import type { EChartsOption } from '../analysis/echarts';
import { t } from '../../locales';
import { CHART_LINES, type Point } from './series';
import { formatBytes, formatPercent } from './units';
import { clockText } from '../../ui/dates';

type Scale = 'percent' | 'bytes' | 'byteRate' | 'fps' | 'number';

interface Axis {
  scale: Scale;
  name?: string; // catalogue key of the axis's name, where its ticks carry no unit
}
interface ChartLook {
  axes: Axis[];
  lineAxis?: Record<string, number>; // a line drawn on another axis than the first
}

const LOOKS: Record<string, ChartLook> = {
  cpu: { axes: [{ scale: 'percent' }] },
  mem: { axes: [{ scale: 'bytes' }] },
  disk: { axes: [{ scale: 'byteRate' }] },
  gpu: { axes: [{ scale: 'percent' }] },
  fps: { axes: [{ scale: 'fps' }] },
  net: { axes: [{ scale: 'byteRate' }] },
  energy: { axes: [{ scale: 'number', name: 'CHART_LINE_COST' }] },
  stutter: { axes: [{ scale: 'number', name: 'CHART_AXIS_FRAMES' }, { scale: 'percent' }], lineAxis: { stutter: 1 } },
};

// The catalogue key of a line's title.
export const lineTitleKey = (line: string): string => `CHART_LINE_${line.replace(/[A-Z]/g, (c) => `_${c}`).toUpperCase()}`;

function formatScaled(scale: Scale, v: number): string {
  switch (scale) {
    case 'percent':
      return formatPercent(v);
    case 'bytes':
      return formatBytes(v);
    case 'byteRate':
      return `${formatBytes(v)}/s`;
    case 'fps':
      return `${Math.round(v)} fps`;
    case 'number':
      return Number.isInteger(v) ? String(v) : v.toFixed(2);
  }
}

const axisOf = (chart: string, line: string): Axis => {
  const look = LOOKS[chart] ?? { axes: [{ scale: 'number' }] };
  return look.axes[look.lineAxis?.[line] ?? 0];
};

// A line's value as the chart shows it: newest figure, tooltip and ticks.
export const formatLineValue = (chart: string, line: string, v: number): string => formatScaled(axisOf(chart, line).scale, v);

const clock = (ms: number): string => clockText(new Date(ms));

// Grid and axis lines that read on the light and the dark theme alike.
const RULE = { lineStyle: { color: 'rgba(128, 128, 128, 0.25)' } };

// A tick: whole values without decimals ("20%", "512 MB").
const tick = (scale: Scale, v: number): string => formatScaled(scale, v).replace(/\.0(?=%| )/, '');

const BYTE_STEPS = [1, 2, 4, 8, 16, 32, 64, 128, 256, 512];

// A tick step for byte values up to `top` in whole KB, MB or GB (1, 2, 4 ...
// 512 of a unit), for about five steps; undefined for no value.
export function byteInterval(top: number): number | undefined {
  if (!(top > 0) || !Number.isFinite(top)) return undefined;
  const want = top / 5;
  for (let unit = 1; ; unit *= 1024) {
    const step = BYTE_STEPS.find((n) => n * unit >= want);
    if (step !== undefined || unit >= 1024 ** 4) return (step ?? 512) * unit;
  }
}

function valueAxis(axis: Axis, index: number, top: number) {
  const percent = axis.scale === 'percent';
  const bytes = axis.scale === 'bytes' || axis.scale === 'byteRate';
  const interval = bytes ? byteInterval(top) : undefined;
  return {
    type: 'value' as const,
    min: 0,
    // 0-100 for every percentage; a value past 100 still shows whole.
    max: percent ? (e: { max: number }) => Math.max(100, e.max) : interval ? Math.ceil(top / interval) * interval : undefined,
    interval,
    name: axis.name ? t(axis.name) : undefined,
    nameTextStyle: { align: index === 0 ? ('left' as const) : ('right' as const) },
    splitLine: { show: index === 0, ...RULE },
    minInterval: axis.scale === 'fps' ? 1 : undefined,
    axisLabel: { formatter: (v: number) => tick(axis.scale, v), fontSize: 10 },
  };
}

// The greatest value of the lines drawn on axis `index`.
function topOf(look: ChartLook, lines: readonly string[], points: readonly Point[], index: number): number {
  let top = 0;
  for (const l of lines) {
    if ((look.lineAxis?.[l] ?? 0) !== index) continue;
    for (const p of points) top = Math.max(top, p.values[l] ?? 0);
  }
  return top;
}

export const LINE_COLOURS = ['#409eff', '#e6a23c', '#67c23a', '#f56c6c'];

// The chart's option for its points (seconds since 1970).
export function chartOption(chart: string, points: readonly Point[]): EChartsOption {
  const look = LOOKS[chart] ?? { axes: [{ scale: 'number' as const }] };
  const lines = CHART_LINES[chart] ?? [];
  return {
    animation: false,
    color: LINE_COLOURS,
    grid: { left: 8, right: look.axes.length > 1 ? 8 : 16, top: look.axes.some((a) => a.name) ? 24 : 12, bottom: 4, containLabel: true },
    tooltip: { trigger: 'axis', confine: true, axisPointer: { type: 'line' } },
    xAxis: {
      type: 'time',
      axisLabel: { formatter: (v: number) => clock(v), hideOverlap: true, fontSize: 10 },
      axisLine: RULE,
      splitLine: { show: false },
    },
    yAxis: look.axes.map((axis, i) => valueAxis(axis, i, topOf(look, lines, points, i))),
    series: lines.map((l) => ({
      type: 'line' as const,
      name: t(lineTitleKey(l)),
      yAxisIndex: look.lineAxis?.[l] ?? 0,
      showSymbol: false,
      sampling: 'lttb' as const,
      lineStyle: { width: 1.5 },
      tooltip: { valueFormatter: (v: unknown) => formatLineValue(chart, l, Number(v)) },
      data: points.map((p) => [p.t * 1000, p.values[l] ?? 0]),
    })),
  } as EChartsOption;
}
