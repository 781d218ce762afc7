// The CPU / Process / Memory page's figures from the coalition tables.
import { amount, dayRows, first, hourly, overlapping, tally, text, top, type Ranked, type Row } from './rows';

export const CPU_RAW_TABLES = ['PLCoalitionAgent_EventInterval_CoalitionInterval', 'PLCoalitionAgent_EventPoint_CoalitionMemory'] as const;

const IDENTITY = ['BundleId', 'BundleID', 'BundleName', 'LaunchdName', 'ProcessName', 'EffectiveProcessName'];

// A row's process key and the name it is shown under.
export function who(row: Row): { key: string; name: string } {
  const key = first(row, IDENTITY);
  return { key, name: text(row.appName).trim() || key };
}


const ranking = (rows: readonly Row[], value: (r: Row) => number, max = false): Ranked[] => {
  const totals = new Map<string, { name: string; value: number }>();
  for (const r of rows) {
    const { key, name } = who(r);
    tally(totals, key, name, value(r), max);
  }
  return top(totals);
};

export interface CpuFigures {
  cpuPerHour: number[];
  readsPerHour: number[];
  writesPerHour: number[];
  topCpu: Ranked[];
  topMemory: Ranked[];
  topStorage: Ranked[];
}

export function cpuFigures(intervals: readonly Row[], memory: readonly Row[], start: number, end: number): CpuFigures {
  const iv = overlapping(intervals, start, end);
  const mem = dayRows(memory, start, end);
  return {
    cpuPerHour: hourly(iv, start, (r) => amount(r.cpu_time)),
    readsPerHour: hourly(iv, start, (r) => amount(r.bytesread)),
    writesPerHour: hourly(iv, start, (r) => amount(r.byteswritten)),
    topCpu: ranking(iv, (r) => amount(r.cpu_time)),
    topMemory: ranking(mem, (r) => amount(r.memory_anonmem_size) + amount(r.memory_compressed_size), true),
    topStorage: ranking(iv, (r) => amount(r.bytesread) + amount(r.byteswritten)),
  };
}
