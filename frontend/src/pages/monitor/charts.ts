// The charts of the monitor pages, the listener ("service") that feeds each,
// and the rules that turn the charts on show into a session's start.

export interface ChartDef {
  id: string; // the chart name CloseListeners records ("cpu", "mem", ...)
  service: string; // the listener that feeds it
  title: string; // catalogue key
  stream: string; // the record stream it draws
}

export const CHARTS: readonly ChartDef[] = [
  { id: 'cpu', service: 'system', title: 'CHART_CPU', stream: 'system' },
  { id: 'mem', service: 'system', title: 'CHART_MEM', stream: 'system' },
  { id: 'disk', service: 'system', title: 'CHART_DISK', stream: 'system' },
  { id: 'gpu', service: 'gpu', title: 'CHART_GPU', stream: 'gpu' },
  { id: 'fps', service: 'gpu', title: 'CHART_FPS', stream: 'gpu' },
  { id: 'net', service: 'network', title: 'CHART_NET', stream: 'network' },
  { id: 'energy', service: 'energy', title: 'CHART_ENERGY', stream: 'energy' },
  { id: 'stutter', service: 'core', title: 'CHART_STUTTER', stream: 'core' },
];

export const DEFAULT_CHARTS = ['cpu', 'mem', 'fps', 'net'];

// Charts whose figures are per chosen process.
const PROCESS_CHARTS = new Set(['cpu', 'mem', 'energy']);

export const chartById = (id: string): ChartDef | undefined => CHARTS.find((c) => c.id === id);

// The distinct services of the charts on show, "system" always first.
export function servicesFor(charts: readonly string[]): string[] {
  const out = ['system'];
  for (const id of charts) {
    const s = chartById(id)?.service;
    if (s && !out.includes(s)) out.push(s);
  }
  return out;
}

// The chosen process ids, or the single -1 when none is chosen or no chart
// on show takes them.
export function pidsFor(charts: readonly string[], chosen: readonly number[]): number[] {
  if (chosen.length === 0 || !charts.some((c) => PROCESS_CHARTS.has(c))) return [-1];
  return [...chosen];
}

// The titles (catalogue keys) of the charts on show that a service feeds.
export function chartTitlesOf(service: string, charts: readonly string[]): string[] {
  return charts.map((id) => chartById(id)).filter((c): c is ChartDef => !!c && c.service === service).map((c) => c.title);
}

// Listener failures of one session: the page closes the session once every
// started service has failed.
export class FailureTracker {
  private readonly failed = new Set<string>();
  constructor(private readonly started: readonly string[]) {}

  // True when this failure is news (a started service, first time).
  add(service: string): boolean {
    if (!this.started.includes(service) || this.failed.has(service)) return false;
    this.failed.add(service);
    return true;
  }
  get allFailed(): boolean {
    return this.started.length > 0 && this.started.every((s) => this.failed.has(s));
  }
}

// Saving asks first from this size on.
export const SAVE_CONFIRM_BYTES = 500 * 1024 * 1024;
// The screenshot loop's shortest period.
export const MIN_SCREENSHOT_INTERVAL_MS = 200;
