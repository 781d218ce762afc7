// The Resource Usage Analysis page's figures: the list of apps of the day, one
// app's key figures and trends, and one hardware node's energy.
import { usageTotals, type AppUsage } from './appEnergy';
import { num, type ArchiveContext } from './dates';
import { appRequestHours } from './location';
import { HOURS, amount, dayRows, first, flag, hourly, overlapping, spread, tally, text, top, type Ranked, type Row } from './rows';

export const T = {
  runTime: 'PLAppTimeService_Aggregate_AppRunTime',
  coalition: 'PLCoalitionAgent_EventInterval_CoalitionInterval',
  usage: 'PLProcessNetworkAgent_EventInterval_UsageDiff',
  notifications: 'PLSpringBoardAgent_Aggregate_SBNotifications_Aggregate',
  application: 'PLApplicationAgent_EventForward_Application',
  clients: 'PLLocationAgent_EventForward_ClientStatus',
  camera: 'PLCameraAgent_EventForward_Camera',
  nowPlaying: 'PLAudioAgent_EventForward_NowPlaying',
  video: 'PLVideoAgent_EventForward_Video',
  memory: 'PLCoalitionAgent_EventPoint_CoalitionMemory',
  vtSession: 'PLVideoAgent_EventBackward_VTSession',
  audioApp: 'PLAudioAgent_EventPoint_AudioApp',
  energy: 'PLAccountingOperator_Aggregate_RootNodeEnergy',
  nodes: 'PLAccountingOperator_EventNone_Nodes',
} as const;

export const APP_DETAIL_USER_TABLES = [
  T.runTime, T.coalition, T.usage, T.notifications, T.application, T.clients, T.camera, T.nowPlaying, T.video,
] as const;
export const APP_DETAIL_RAW_TABLES = [T.memory, T.vtSession, T.audioApp, T.energy, T.nodes] as const;

const IDENTITY = ['Identifier', 'BundleID', 'BundleId', 'LaunchdName', 'BundleName', 'NotificationBundleID', 'clientDisplayID'];
const NOT_APPS = [
  'webkit', '.extension', 'xpc.service', 'notificationservice', 'prewarm', 'trackingauthorization', '.agent.', 'appstored',
  'backboardd', 'springboard',
];
// Accounting nodes from this id on are apps and processes; below it, hardware.
const FIRST_APP_NODE = 10000;

export type Tables = Record<string, Row[]>;
const rowsOf = (tables: Tables, name: string) => tables[name] ?? [];
export const rowId = (r: Row) => first(r, IDENTITY);

export interface ListedApp extends AppUsage {
  key: string;
}

// The apps named by the rows' identity columns, without helpers, extensions and
// system processes and without names that only extend another listed one;
// ordered by total time, then foreground time, then name.
export function appList(user: Tables, ctx: ArchiveContext): ListedApp[] {
  const names = new Map<string, string>();
  for (const table of APP_DETAIL_USER_TABLES) {
    for (const r of rowsOf(user, table)) {
      const id = rowId(r);
      if (!id || NOT_APPS.some((f) => id.toLowerCase().includes(f))) continue;
      if (!names.get(id)) names.set(id, text(r.appName).trim());
    }
  }
  const ids = [...names.keys()];
  const kept = ids.filter((id) => !ids.some((other) => other !== id && id.startsWith(`${other}.`)));
  const usage = usageTotals(rowsOf(user, T.runTime), ctx, names);
  return kept
    .map((key) => {
      const u = usage.get(key);
      return { key, name: names.get(key) || u?.name || key, foreground: u?.foreground ?? 0, background: u?.background ?? 0 };
    })
    .sort((a, b) => b.foreground + b.background - (a.foreground + a.background) || b.foreground - a.foreground || a.name.localeCompare(b.name));
}

// Whether a row is the app's: its own identifier, or a sub-identifier of it that is no app of its own.
export function belongsTo(r: Row, app: string): boolean {
  const id = rowId(r);
  return id === app || (id.startsWith(`${app}.`) && !flag(r.isAppBundle));
}

const bytes = (r: Row) => amount(r.WifiIn) + amount(r.WifiOut) + amount(r.CellIn) + amount(r.CellOut);
const hours = () => new Array<number>(HOURS).fill(0);
const inWindow = (t: number, start: number, end: number) => Number.isFinite(t) && t >= start && t <= end;

// Sums of `value` in the hour of each row's time (aggregates and points alike).
function atHour(rows: readonly Row[], start: number, value: (r: Row) => number, into = hours()): number[] {
  for (const r of rows) spread(into, start, num(r.timestamp), NaN, value(r));
  return into;
}


// The nodes by id, and the ids of the app's nodes (by resolved identifier or name).
function nodeIndex(nodes: readonly Row[]) {
  const byId = new Map<string, Row>();
  for (const n of nodes) byId.set(text(n.ID), n);
  return byId;
}
const nodeApp = (n: Row | undefined) => (n ? first(n, ['resolvedBundleID', 'Name']) : '');

export const NOTIFICATION_TYPES = ['3', '2', '1', '0'] as const;

export interface AppFigures {
  foreground: number;
  background: number;
  cpuSec: number;
  trafficBytes: number;
  notifications: number;
  writtenBytes: number;
  notificationsByType: number[]; // in the order of NOTIFICATION_TYPES
  foregroundMin: number[];
  backgroundMin: number[];
  cpuPerHour: number[];
  readsPerHour: number[];
  writesPerHour: number[];
  trafficPerHour: number[];
  energyPerHour: number[];
  memory: { t: number; v: number }[];
  hardwareEnergy: Map<string, number[]>; // hardware node name -> energy per hour
  locationRequests: number[];
  usePerHour: { camera: number[]; audio: number[]; video: number[]; location: number[] };
}

// Foreground and background minutes per hour from the application's state rows
// (8 foreground, 4 background, each holding until the app's next row).
function stateHours(rows: readonly Row[], start: number, until: number) {
  const fg = hours();
  const bg = hours();
  const sorted = rows.filter((r) => Number.isFinite(num(r.timestamp))).sort((a, b) => num(a.timestamp) - num(b.timestamp));
  sorted.forEach((r, i) => {
    const state = text(r.State).trim();
    if (state !== '8' && state !== '4') return;
    const from = Math.max(num(r.timestamp), start);
    const to = Math.min(i + 1 < sorted.length ? num(sorted[i + 1].timestamp) : until, until);
    if (to > from) spread(state === '8' ? fg : bg, start, from, to, (to - from) / 60);
  });
  return { fg, bg };
}

export function appFigures(app: ListedApp, user: Tables, raw: Tables, ctx: ArchiveContext): AppFigures {
  const { windowStart: start, windowEnd: end } = ctx;
  const until = (ctx.dataEnd ?? end) + 1;
  const mine = (rows: readonly Row[]) => rows.filter((r) => belongsTo(r, app.key));
  const cpu = overlapping(mine(rowsOf(user, T.coalition)), start, end);
  const usage = overlapping(mine(rowsOf(user, T.usage)), start, end);
  const notes = dayRows(mine(rowsOf(user, T.notifications)), start, end);
  const countOf = (r: Row) => (text(r.Count).trim() === '' ? 1 : amount(r.Count));
  const sum = (rows: readonly Row[], v: (r: Row) => number) => rows.reduce((a, r) => a + v(r), 0);

  let { fg, bg } = stateHours(mine(rowsOf(user, T.application)), start, until);
  if (fg.every((v) => !v) && bg.every((v) => !v)) {
    // Without state rows: the run-time totals at their hour.
    const runs = dayRows(mine(rowsOf(user, T.runTime)), start, end).filter((r) => amount(r.timeInterval) < 86400);
    fg = hourly(runs, start, (r) => amount(r.ScreenOnTime) / 60);
    bg = hourly(runs, start, (r) => amount(r.BackgroundTime) / 60);
  }

  const nodes = nodeIndex(rowsOf(raw, T.nodes));
  const energy = dayRows(rowsOf(raw, T.energy), start, end).filter((r) => {
    const n = nodes.get(text(r.NodeID));
    return amount(r.NodeID) >= FIRST_APP_NODE && nodeApp(n) === app.key;
  });
  const hardwareEnergy = new Map<string, number[]>();
  for (const r of energy) {
    const hw = text(nodes.get(text(r.RootNodeID))?.Name).trim() || text(r.RootNodeID);
    hardwareEnergy.set(hw, atHour([r], start, (x) => amount(x.Energy), hardwareEnergy.get(hw)));
  }

  const camera = mine(rowsOf(user, T.camera)).filter((r) => text(r.State).trim() === '1');
  const audio = rowsOf(raw, T.audioApp).filter(
    (r) => text(r.Operation).trim() === 'AudioPlayback_Start' && (first(r, ['ApplicationName']) === app.key || belongsTo(r, app.key)),
  );
  const video = [...mine(rowsOf(user, T.video)), ...mine(rowsOf(raw, T.vtSession))];
  const points = (rows: readonly Row[]) => atHour(rows.filter((r) => inWindow(num(r.timestamp), start, end)), start, () => 1);
  const location = appRequestHours(rowsOf(user, T.clients), (r) => belongsTo(r, app.key), start, end).requests;

  return {
    foreground: app.foreground,
    background: app.background,
    cpuSec: sum(cpu, (r) => amount(r.cpu_time)),
    trafficBytes: sum(usage, bytes),
    notifications: sum(notes, countOf),
    writtenBytes: sum(cpu, (r) => amount(r.byteswritten)),
    notificationsByType: NOTIFICATION_TYPES.map((k) => sum(notes.filter((r) => text(r.NotificationType).trim() === k), countOf)),
    foregroundMin: fg,
    backgroundMin: bg,
    cpuPerHour: hourly(cpu, start, (r) => amount(r.cpu_time)),
    readsPerHour: hourly(cpu, start, (r) => amount(r.bytesread)),
    writesPerHour: hourly(cpu, start, (r) => amount(r.byteswritten)),
    trafficPerHour: hourly(usage, start, bytes),
    energyPerHour: atHour(energy, start, (r) => amount(r.Energy)),
    memory: dayRows(mine(rowsOf(raw, T.memory)), start, end)
      .map((r) => ({ t: num(r.timestamp), v: amount(r.memory_anonmem_size) + amount(r.memory_compressed_size) }))
      .sort((a, b) => a.t - b.t),
    hardwareEnergy,
    locationRequests: location,
    usePerHour: { camera: points(camera), audio: points(audio), video: points(video), location },
  };
}

// The hardware nodes that energy was booked on, by name.
export function hardwareNodes(raw: Tables): { id: string; name: string }[] {
  const nodes = nodeIndex(rowsOf(raw, T.nodes));
  const seen = new Map<string, string>();
  for (const r of rowsOf(raw, T.energy)) {
    const id = text(r.RootNodeID).trim();
    const n = nodes.get(id);
    if (id && !seen.has(id) && n && amount(n.ID) < FIRST_APP_NODE) seen.set(id, text(n.Name).trim() || id);
  }
  return [...seen.entries()].map(([id, name]) => ({ id, name })).sort((a, b) => a.name.localeCompare(b.name));
}

export interface HardwareFigures {
  byApp: Ranked[];
  byHardware: Ranked[];
  perHour: number[];
}

// One hardware node's energy by app and per hour, beside the day's energy of every hardware node.
export function hardwareFigures(node: string, raw: Tables, ctx: ArchiveContext): HardwareFigures {
  const nodes = nodeIndex(rowsOf(raw, T.nodes));
  const rows = dayRows(rowsOf(raw, T.energy), ctx.windowStart, ctx.windowEnd).filter((r) => amount(r.NodeID) >= FIRST_APP_NODE);
  const byApp = new Map<string, { name: string; value: number }>();
  const byHardware = new Map<string, { name: string; value: number }>();
  for (const r of rows) {
    const root = text(r.RootNodeID).trim();
    tally(byHardware, root, text(nodes.get(root)?.Name).trim(), amount(r.Energy));
    if (root !== node) continue;
    const n = nodes.get(text(r.NodeID));
    tally(byApp, nodeApp(n) || text(r.NodeID), text(n?.appName).trim(), amount(r.Energy));
  }
  const mine = rows.filter((r) => text(r.RootNodeID).trim() === node);
  return { byApp: top(byApp), byHardware: top(byHardware), perHour: atHour(mine, ctx.windowStart, (r) => amount(r.Energy)) };
}
