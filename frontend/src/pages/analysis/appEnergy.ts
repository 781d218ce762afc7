// The App & Energy page's rankings from its tables.
import type { ArchiveContext } from './dates';
import { amount, dayRows, first, flag, tally, text, top, type Ranked, type Row } from './rows';

export const APP_ENERGY_USER_TABLES = [
  'PLApplicationAgent_EventForward_Application',
  'PLAppTimeService_Aggregate_AppRunTime',
  'PLProcessNetworkAgent_EventInterval_UsageDiff',
] as const;
export const APP_ENERGY_RAW_TABLES = ['PLAccountingOperator_Aggregate_RootNodeEnergy', 'PLAccountingOperator_EventNone_Nodes'] as const;

type Totals = Map<string, { name: string; value: number }>;

// Display names by app identifier from the application rows.
export function appNames(rows: readonly Row[]): Map<string, string> {
  const names = new Map<string, string>();
  for (const r of rows) {
    const id = first(r, ['BundleId', 'BundleID', 'Identifier']);
    const name = text(r.appName).trim();
    if (id && name && !names.has(id)) names.set(id, name);
  }
  return names;
}

// The ten user apps that used the most energy: app nodes (ID 10000 and up) of user apps.
export function energyRanking(energy: readonly Row[], nodes: readonly Row[], ctx: ArchiveContext): Ranked[] {
  const byId = new Map<string, Row>();
  for (const n of nodes) byId.set(text(n.ID), n);
  const totals: Totals = new Map();
  for (const r of dayRows(energy, ctx.windowStart, ctx.windowEnd)) {
    if (amount(r.NodeID) < 10000) continue;
    const node = byId.get(text(r.NodeID));
    if (!node || !flag(node.isUserApp)) continue;
    const key = first(node, ['resolvedBundleID', 'Name']);
    tally(totals, key, text(node.appName).trim(), amount(r.Energy));
  }
  return top(totals);
}

export interface UsageTimes {
  foreground: Ranked[];
  background: Ranked[];
}

export interface AppUsage {
  name: string;
  foreground: number;
  background: number;
}

const DAY = 86400;

// Foreground and background seconds per app: per row the screen-on and background
// time (less the plugged-in parts when the context says so); within one local
// day, hour and instance the largest value counts; daily rows only for days
// without hourly rows.
export function usageTotals(runTime: readonly Row[], ctx: ArchiveContext, names: Map<string, string>): Map<string, AppUsage> {
  const rows = dayRows(runTime, ctx.windowStart, ctx.windowEnd);
  const offset = ctx.offsetMinutes * 60;
  const localDay = (t: number) => Math.floor((t + offset) / DAY);
  const hourlyDays = new Set<number>();
  for (const r of rows) if (amount(r.timeInterval) < DAY) hourlyDays.add(localDay(amount(r.timestamp)));
  // app -> group (day|hour|instance) -> largest value
  const fg = new Map<string, Map<string, number>>();
  const bg = new Map<string, Map<string, number>>();
  const shown = new Map<string, string>();
  const keep = (m: Map<string, Map<string, number>>, app: string, group: string, v: number) => {
    const g = m.get(app) ?? new Map<string, number>();
    g.set(group, Math.max(g.get(group) ?? 0, v));
    m.set(app, g);
  };
  for (const r of rows) {
    const app = first(r, ['BundleID', 'BundleId']);
    if (!app) continue;
    const t = amount(r.timestamp);
    const daily = amount(r.timeInterval) >= DAY;
    const day = localDay(t);
    if (daily && hourlyDays.has(day)) continue;
    const hour = daily ? 'day' : String(Math.floor((t + offset) / 3600));
    const group = `${day}|${hour}|${text(r.uninstalledAs)}`;
    const f = amount(r.ScreenOnTime) - (ctx.subtractForeground ? amount(r.ScreenOnPluggedInTime) : 0);
    const b = amount(r.BackgroundTime) - (ctx.subtractBackground ? amount(r.BackgroundPluggedInTime) : 0);
    keep(fg, app, group, Math.max(0, f));
    keep(bg, app, group, Math.max(0, b));
    const name = text(r.appName).trim() || names.get(app) || '';
    if (name && !shown.has(app)) shown.set(app, name);
  }
  const sum = (groups: Map<string, number> | undefined) => [...(groups?.values() ?? [])].reduce((a, v) => a + v, 0);
  const out = new Map<string, AppUsage>();
  for (const app of fg.keys()) {
    out.set(app, { name: shown.get(app) ?? names.get(app) ?? '', foreground: sum(fg.get(app)), background: sum(bg.get(app)) });
  }
  return out;
}

export function usageTimes(runTime: readonly Row[], ctx: ArchiveContext, names: Map<string, string>): UsageTimes {
  const totals = usageTotals(runTime, ctx, names);
  const rank = (value: (u: AppUsage) => number) => {
    const t: Totals = new Map();
    for (const [app, u] of totals) tally(t, app, u.name, value(u));
    return top(t);
  };
  return { foreground: rank((u) => u.foreground), background: rank((u) => u.background) };
}

// The ten apps with the most Wi-Fi plus cellular traffic (bytes).
export function trafficRanking(usage: readonly Row[], ctx: ArchiveContext): Ranked[] {
  const totals: Totals = new Map();
  for (const r of dayRows(usage, ctx.windowStart, ctx.windowEnd)) {
    const key = first(r, ['BundleName', 'ProcessName']);
    const bytes = amount(r.WifiIn) + amount(r.WifiOut) + amount(r.CellIn) + amount(r.CellOut);
    tally(totals, key, text(r.appName).trim(), bytes);
  }
  return top(totals);
}
