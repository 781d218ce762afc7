// The Wireless / Network page's figures: traffic per hour of user apps and the
// rest, Wi-Fi scan time per hour, cellular data state with cellular traffic,
// the apps most often active on the network, and who asked for Wi-Fi location scans.
import { num } from './dates';
import { HOURS, amount, dayRows, first, hourly, spread, tally, text, top, type Ranked, type Row } from './rows';

export const USAGE_TABLE = 'PLProcessNetworkAgent_EventInterval_UsageDiff';
export const BITMAP_TABLE = 'PLProcessNetworkAgent_EventBackward_NetworkBitmap';
export const WIRELESS_RAW_TABLES = [
  'PLWifiAgent_EventBackward_CumulativeUserScanDurations',
  'PLBBAgent_EventForward_TelephonyRegistration',
  'BasebandMetrics_TelephonyActivity_1_2',
  'PLBBAgent_EventPoint_TelephonyActivity',
  'PLLocationAgent_EventPoint_WifiLocationScanRequesters',
  USAGE_TABLE,
  'PLProcessNetworkAgent_EventPoint_Connection',
  'PLApplicationAgent_EventNone_AllApps',
  BITMAP_TABLE,
] as const;
export const WIRELESS_USER_TABLES = [USAGE_TABLE, BITMAP_TABLE] as const;

export const SCAN_KINDS = [
  { column: 'AutojoinScanDuration', key: 'DA_WIRELESS_SCAN_AUTOJOIN' },
  { column: 'LocationScanDuration', key: 'DA_WIRELESS_SCAN_LOCATION' },
  { column: 'PipelineScanDuration', key: 'DA_WIRELESS_SCAN_PIPELINE' },
  { column: 'SetupScanDuration', key: 'DA_WIRELESS_SCAN_SETUP' },
  { column: 'UnknownScanDuration', key: 'DA_WIRELESS_SCAN_UNKNOWN' },
] as const;

const inWindow = (t: number, start: number, end: number) => Number.isFinite(t) && t >= start && t <= end;
const bytes = (r: Row) => amount(r.WifiIn) + amount(r.WifiOut) + amount(r.CellIn) + amount(r.CellOut);
const cellBytes = (r: Row) => amount(r.CellIn) + amount(r.CellOut);

export interface TrafficHours {
  user: number[];
  rest: number[];
  tunnel: number[];
}

// Bytes per hour of the user apps' usage rows, of all other usage rows (all minus the user apps'),
// and of the traffic through VPN tunnels (connection rows on "utun" interfaces).
export function trafficHours(all: readonly Row[], user: readonly Row[], connections: readonly Row[], start: number): TrafficHours {
  const mine = hourly(user, start, bytes);
  const total = hourly(all, start, bytes);
  const tunnels = connections.filter((r) => text(r.EventType).trim() === '1' && text(r.InterfaceName).trim().startsWith('utun'));
  const tunnelBytes = (r: Row) => amount(r.rxWifiBytes) + amount(r.txWifiBytes) + amount(r.rxCellularBytes) + amount(r.txCellularBytes);
  return { user: mine, rest: total.map((v, i) => Math.max(0, v - mine[i])), tunnel: hourly(tunnels, start, tunnelBytes) };
}

// Scan time per hour and kind from the running totals: each row adds its growth since the
// previous row (a total that went down was reset and counts from zero).
export function scanHours(scans: readonly Row[], start: number, end: number): number[][] {
  const rows = scans.filter((r) => Number.isFinite(num(r.timestamp))).sort((a, b) => num(a.timestamp) - num(b.timestamp));
  return SCAN_KINDS.map(({ column }) => {
    const out = new Array<number>(HOURS).fill(0);
    let last: number | null = null;
    for (const r of rows) {
      const v = num(r[column]);
      if (!Number.isFinite(v)) continue;
      const grew = last === null ? 0 : v >= last ? v - last : v;
      last = v;
      const t = num(r.timestamp);
      if (grew > 0 && inWindow(t, start, end)) out[Math.floor((t - start) / 3600)] += grew;
    }
    return out;
  });
}

// Minutes per hour in which cellular data was active, up to `until`. Activity rows
// ("active"/"inactive") and registration rows (dataActive per subscription) each set the
// state of their source; data is active while any source is.
export function cellularActiveMinutes(activity: readonly Row[], registration: readonly Row[], start: number, until: number): number[] {
  const events: { t: number; source: string; on: boolean }[] = [];
  for (const r of activity) {
    const s = text(r.dataStatus).trim().toLowerCase();
    if (s === 'active' || s === 'inactive') events.push({ t: num(r.timestamp), source: 'activity', on: s === 'active' });
  }
  for (const r of registration) {
    const s = text(r.dataActive).trim();
    if (s === '1' || s === '0') events.push({ t: num(r.timestamp), source: `sub:${text(r.subsId).trim()}`, on: s === '1' });
  }
  const out = new Array<number>(HOURS).fill(0);
  const sorted = events.filter((e) => Number.isFinite(e.t)).sort((a, b) => a.t - b.t);
  const active = new Set<string>();
  let since = start;
  for (const e of sorted) {
    const at = Math.min(Math.max(e.t, start), until);
    if (active.size && at > since) spread(out, start, since, at, (at - since) / 60);
    since = Math.max(since, at);
    if (e.on) active.add(e.source);
    else active.delete(e.source);
  }
  if (active.size && until > since) spread(out, start, since, until, (until - since) / 60);
  return out;
}

// Cellular bytes per hour of all usage rows.
export const cellularTraffic = (all: readonly Row[], start: number) => hourly(all, start, cellBytes);

// The bytes of a base64 bit map; none when it does not decode.
function bitMap(b64: unknown): number[] {
  const s = text(b64).trim();
  if (!s) return [];
  try {
    return [...atob(s)].map((c) => c.charCodeAt(0));
  } catch {
    return [];
  }
}

// Slots set in either of two bit maps.
export function activeSlots(a: unknown, b: unknown): number {
  const x = bitMap(a);
  const y = bitMap(b);
  let n = 0;
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    let c = (x[i] ?? 0) | (y[i] ?? 0);
    while (c) {
      n += c & 1;
      c >>= 1;
    }
  }
  return n;
}

// Per app the mean share (percent) of the bit-map slots in which it was active on Wi-Fi
// or cellular; apps are keyed by bundle name, else by process name read through the
// app list's executables.
export function networkActiveApps(bitmaps: readonly Row[], allApps: readonly Row[], start: number, end: number): Ranked[] {
  const byExecutable = new Map<string, string>();
  for (const a of allApps) {
    const exe = text(a.AppExecutable).trim();
    const id = text(a.AppBundleId).trim();
    if (exe && id && !byExecutable.has(exe)) byExecutable.set(exe, id);
  }
  const sums = new Map<string, { name: string; share: number; rows: number }>();
  for (const r of bitmaps) {
    if (!inWindow(num(r.timestamp), start, end)) continue;
    const bundle = text(r.BundleName).trim();
    const process = text(r.ProcessName).trim();
    const key = bundle || byExecutable.get(process) || process;
    if (!key) continue;
    const share = (Math.min(128, activeSlots(r.WiFi, r.Cellular)) / 128) * 100;
    const had = sums.get(key) ?? { name: '', share: 0, rows: 0 };
    had.share += share;
    had.rows++;
    if (!had.name) had.name = text(r.appName).trim();
    sums.set(key, had);
  }
  const totals = new Map<string, { name: string; value: number }>();
  for (const [k, v] of sums) tally(totals, k, v.name, v.share / v.rows);
  return top(totals);
}

// Wi-Fi location scan requests by requester; the "total" row is no requester.
export function scanRequesters(rows: readonly Row[], start: number, end: number): Ranked[] {
  const totals = new Map<string, { name: string; value: number }>();
  for (const r of dayRows(rows, start, end)) {
    const who = first(r, ['scanRequester']);
    if (!who || who.toLowerCase() === 'total') continue;
    tally(totals, who, '', amount(r.numRequests));
  }
  return top(totals);
}
