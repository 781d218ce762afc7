// The Location / Sensors page's figures: minutes per hour that each location
// technology was on, location requests per app, the accuracy the apps asked
// for, movement per hour and GPS use per hour.
import { num } from './dates';
import { HOURS, amount, first, spread, tally, text, type Ranked, type Row } from './rows';

export const LOCATION_RAW_TABLES = [
  'PLLocationAgent_EventForward_TechStatus',
  'PLLocationAgent_EventForward_ClientStatus',
  'PLLocationAgent_EventBackward_GPSPower',
  'PLSensorAgent_EventPoint_MotionActivity',
] as const;

export const TECHNOLOGIES = [
  { key: 'DA_LOCATION_TECH_GPS', flags: ['gps', 'gps_coarse', 'nmea'] },
  { key: 'DA_LOCATION_TECH_WIFI', flags: ['wifi', 'wifi2', 'skyhook'] },
  { key: 'DA_LOCATION_TECH_CELL', flags: ['cell', 'lac', 'mcc'] },
  { key: 'DA_LOCATION_TECH_ACCESSORY', flags: ['accessory', 'pipeline'] },
] as const;

const inWindow = (t: number, start: number, end: number) => Number.isFinite(t) && t >= start && t <= end;
const hours = () => new Array<number>(HOURS).fill(0);
const byTime = (rows: readonly Row[]) =>
  rows.filter((r) => Number.isFinite(num(r.timestamp))).sort((a, b) => num(a.timestamp) - num(b.timestamp));

// Minutes per hour of each span during which `on` held, from state rows that each hold until the
// next one (the last until `until`).
function stateMinutes(rows: readonly Row[], on: (r: Row) => boolean, start: number, until: number): number[] {
  const out = hours();
  const sorted = byTime(rows);
  sorted.forEach((r, i) => {
    if (!on(r)) return;
    const from = Math.max(num(r.timestamp), start);
    const to = Math.min(i + 1 < sorted.length ? num(sorted[i + 1].timestamp) : until, until);
    if (to > from) spread(out, start, from, to, (to - from) / 60);
  });
  return out;
}

// Per technology the minutes per hour that any of its flags was above 0.
export function technologyMinutes(tech: readonly Row[], start: number, until: number): number[][] {
  return TECHNOLOGIES.map(({ flags }) => stateMinutes(tech, (r) => flags.some((f) => amount(r[f]) > 0), start, until));
}

// A request asks for locations ("Location" or no type); every other type only monitors.
export const isRequest = (r: Row) => {
  const type = text(r.Type).trim();
  return type === '' || type === 'Location';
};
export const clientKey = (r: Row) => first(r, ['BundleId', 'Client']);

// The apps of the client rows in the window, most requests first.
export function requestingApps(clients: readonly Row[], start: number, end: number): Ranked[] {
  const totals = new Map<string, { name: string; value: number }>();
  for (const r of clients) {
    if (!inWindow(num(r.timestamp), start, end)) continue;
    const key = clientKey(r);
    tally(totals, key, text(r.appName).trim(), isRequest(r) ? 1 : 0);
  }
  return [...totals.entries()]
    .map(([key, v]) => ({ key, name: v.name || key, value: v.value }))
    .sort((a, b) => b.value - a.value || a.name.localeCompare(b.name));
}

// One app's (the rows `mine` accepts) location requests and monitoring starts per hour.
export function appRequestHours(clients: readonly Row[], mine: (r: Row) => boolean, start: number, end: number): { requests: number[]; monitoring: number[] } {
  const out = { requests: hours(), monitoring: hours() };
  for (const r of clients) {
    const t = num(r.timestamp);
    if (!mine(r) || !inWindow(t, start, end)) continue;
    (isRequest(r) ? out.requests : out.monitoring)[Math.floor((t - start) / 3600)]++;
  }
  return out;
}

export const ACCURACY_CLASSES = [
  { key: 'DA_LOCATION_ACC_BEST', upTo: 0 },
  { key: 'DA_LOCATION_ACC_10M', upTo: 10 },
  { key: 'DA_LOCATION_ACC_100M', upTo: 100 },
  { key: 'DA_LOCATION_ACC_1KM', upTo: 1000 },
  { key: 'DA_LOCATION_ACC_3KM', upTo: 3000 },
  { key: 'DA_LOCATION_ACC_COARSE', upTo: Infinity },
] as const;

// Requests per accuracy class (metres asked for; 0 or less asks for the best there is), in class order.
export function accuracyBreakdown(clients: readonly Row[], start: number, end: number): number[] {
  const out = ACCURACY_CLASSES.map(() => 0);
  for (const r of clients) {
    const v = num(r.LocationDesiredAccuracy);
    if (!isRequest(r) || !Number.isFinite(v) || !inWindow(num(r.timestamp), start, end)) continue;
    out[ACCURACY_CLASSES.findIndex((c) => v <= c.upTo)]++;
  }
  return out;
}

// Minutes per hour still and moving from the motion rows, each holding until the next.
export function movementMinutes(motion: readonly Row[], start: number, until: number): { still: number[]; moving: number[] } {
  const known = motion.filter((r) => text(r.Stationary).trim() !== '');
  const still = (r: Row) => text(r.Stationary).trim() === '1';
  return { still: stateMinutes(known, still, start, until), moving: stateMinutes(known, (r) => !still(r), start, until) };
}

export interface GpsHours {
  searchSec: number[];
  trackSec: number[];
  averagePower: number[]; // time-weighted mean per hour, 0 without rows
}

// GPS search and tracking seconds per hour and the mean power; each row covers the
// measured interval that ends at its time.
export function gpsHours(gps: readonly Row[], start: number): GpsHours {
  const out: GpsHours = { searchSec: hours(), trackSec: hours(), averagePower: hours() };
  const weight = hours();
  const powerTime = hours();
  for (const r of gps) {
    const to = num(r.timestamp);
    const span = amount(r.measuredInterval) || amount(r.activeInterval);
    const from = to - span;
    spread(out.searchSec, start, from, to, amount(r.SrchTm));
    spread(out.trackSec, start, from, to, amount(r.TrkTm));
    if (span > 0 && Number.isFinite(num(r.averagePower))) {
      spread(weight, start, from, to, span);
      spread(powerTime, start, from, to, (amount(r.averagePower) / 100) * span);
    }
  }
  out.averagePower = powerTime.map((p, i) => (weight[i] > 0 ? p / weight[i] : 0));
  return out;
}

// The minutes per hour that the GPS was active, as a line beside the technologies.
export const gpsActiveMinutes = (gps: readonly Row[], start: number) => {
  const out = hours();
  for (const r of gps) {
    const to = num(r.timestamp);
    spread(out, start, to - (amount(r.measuredInterval) || amount(r.activeInterval)), to, amount(r.activeInterval) / 60);
  }
  return out;
};

