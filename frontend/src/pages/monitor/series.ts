// How the charts read the listeners' samples: each chart takes the figures
// of its stream's sample at that sample's time stamp (seconds since 1970).
// The live page feeds them from the events, the read page from a record's
// streams; both keep the same bounded series per chart.
import { chartById } from './charts';

export interface Point {
  t: number; // seconds since 1970
  values: Record<string, number>;
}

type Sample = Record<string, unknown>;

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const obj = (v: unknown): Sample | undefined => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Sample) : undefined);

// The lines of each chart, in drawing order.
export const CHART_LINES: Record<string, readonly string[]> = {
  cpu: ['load'],
  mem: ['used', 'app', 'wired'],
  disk: ['read', 'written'],
  gpu: ['device', 'renderer', 'tiler'],
  fps: ['fps'],
  net: ['rx', 'tx'],
  energy: ['cost'],
  stutter: ['fps', 'jank', 'bigJank', 'stutter'],
};

// State an energy series keeps between samples: the last cumulative cost
// (version 2 reports it summed up) and the newest time stamp drawn.
export interface EnergyState {
  lastCost?: number;
  lastT?: number;
}

// The core count to average the CPU load over: the device's processor count
// when known, else the sample's per-core entries, else 1.
function coresOf(cpu: Sample | undefined, cpuCount: number): number {
  if (Number.isFinite(cpuCount) && cpuCount > 0) return cpuCount;
  const per = cpu?.perCPU;
  return Array.isArray(per) && per.length > 0 ? per.length : 1;
}

function systemPoint(chart: string, s: Sample, cpuCount: number): Point | undefined {
  const t = num(s.timeStamp);
  if (t === undefined) return undefined;
  if (chart === 'cpu') {
    const cpu = obj(s.sysCPUInfo);
    const total = num(cpu?.totalLoad);
    if (total === undefined) return undefined;
    // The device sums the load over its cores.
    return { t, values: { load: total / coresOf(cpu, cpuCount) } };
  }
  if (chart === 'mem') {
    const m = obj(s.sysMemInfo);
    if (!m) return undefined;
    return { t, values: { used: num(m.usedMemory) ?? 0, app: num(m.appMemory) ?? 0, wired: num(m.wiredMemory) ?? 0 } };
  }
  const d = obj(s.sysDiskInfo);
  if (!d) return undefined;
  return { t, values: { read: num(d.readOps) ?? 0, written: num(d.writeOps) ?? 0 } };
}

function energyPoint(s: Sample, pid: number | undefined, state: EnergyState): Point | undefined {
  const t = num(s.timeStamp);
  if (t === undefined || pid === undefined) return undefined;
  if (state.lastT !== undefined && t <= state.lastT) return undefined;
  const entry = obj(s[`uint64{${pid}}`]) ?? obj(s[String(pid)]);
  if (!entry) return undefined;
  const version = num(entry['energy.version']) ?? 0;
  let cost = num(entry['energy.cost']) ?? 0;
  if (version >= 2) {
    if (version === 2) {
      // A cumulative cost: the rate between two samples.
      const previous = state.lastCost;
      state.lastCost = cost;
      const dt = state.lastT === undefined ? 0 : t - state.lastT;
      state.lastT = t;
      if (previous === undefined || dt <= 0) return undefined;
      cost = (cost - previous) / dt;
    } else {
      state.lastT = t;
    }
    return { t, values: { cost: cost / 1e9 } };
  }
  state.lastT = t;
  return { t, values: { cost } };
}

// The processor count of a `DeviceInfoMore` answer (`HardwareInformation`
// / `numberOfCpus`), 0 when absent or not a positive whole number.
export const processorCount = (info: unknown): number => countOf(obj(obj(info)?.HardwareInformation)?.numberOfCpus);

// A positive whole number, else 0.
export const countOf = (v: unknown): number => (typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : 0);

// The point one sample of the chart's stream gives, if any. `pid`: the
// first chosen process (the energy chart); `cpuCount`: the device's
// processor count, 0 when unknown (the CPU chart).
export function pointOf(chart: string, sample: unknown, pid?: number, energy: EnergyState = {}, cpuCount = 0): Point | undefined {
  const s = obj(sample);
  if (!s) return undefined;
  switch (chart) {
    case 'cpu':
    case 'mem':
    case 'disk':
      return systemPoint(chart, s, cpuCount);
    case 'gpu': {
      const g = obj(s.gpuInfo);
      const t = num(g?.timeStamp);
      if (!g || t === undefined) return undefined;
      return {
        t,
        values: { device: num(g.deviceUtilization) ?? 0, renderer: num(g.rendererUtilization) ?? 0, tiler: num(g.tilerUtilization) ?? 0 },
      };
    }
    case 'fps': {
      const f = obj(s.fpsInfo);
      const t = num(f?.timeStamp);
      if (!f || t === undefined) return undefined;
      return { t, values: { fps: num(f.fps) ?? 0 } };
    }
    case 'net': {
      const t = num(s.timeStamp);
      if (t === undefined) return undefined;
      return { t, values: { rx: num(s.rxBytes) ?? 0, tx: num(s.txBytes) ?? 0 } };
    }
    case 'energy':
      return energyPoint(s, pid, energy);
    case 'stutter': {
      const t = num(s.timeStamp);
      if (t === undefined) return undefined;
      return {
        t,
        values: {
          fps: Math.round(num(s.fps) ?? 0),
          jank: num(s.jank) ?? 0,
          bigJank: num(s.big_jank) ?? 0,
          stutter: (num(s.stutter) ?? 0) * 100,
        },
      };
    }
    default:
      return undefined;
  }
}

// Adds a point to a series: samples of the same second add up for the NET
// chart and replace each other for the others; the oldest go beyond `limit`.
export function addPoint(series: Point[], chart: string, p: Point, limit = 300): void {
  const last = series[series.length - 1];
  if (last && last.t === p.t) {
    if (chart === 'net') {
      for (const [k, v] of Object.entries(p.values)) last.values[k] = (last.values[k] ?? 0) + v;
    } else {
      last.values = { ...p.values };
    }
    return;
  }
  series.push({ t: p.t, values: { ...p.values } });
  if (series.length > limit) series.splice(0, series.length - limit);
}

// The stream whose samples feed a chart.
export const streamOf = (chart: string): string | undefined => chartById(chart)?.stream;
