// The Display / AV page's figures: brightness and ambient light, screen-on
// minutes and wakes per hour, audio routes, camera use per user app.
import { num } from './dates';
import { HOURS, amount, first, flag, spread, tally, text, top, type Ranked, type Row } from './rows';

export const DISPLAY_RAW_TABLES = [
  'PLDisplayAgent_EventForward_Display',
  'PLSensorAgent_EventPoint_ALS',
  'PLAudioAgent_EventForward_Routing',
  'PLScreenStateAgent_EventBackward_BacklightStateChange',
  'Backlight_BacklightStateChange_1_2',
] as const;
export const DISPLAY_USER_TABLES = ['PLCameraAgent_EventForward_Camera'] as const;

export interface Point {
  t: number;
  v: number;
}

const inWindow = (t: number, start: number, end: number) => Number.isFinite(t) && t >= start && t <= end;

// The first numeric value of the keys per row in the window, in time order.
export function points(rows: readonly Row[], keys: readonly string[], start: number, end: number): Point[] {
  const out: Point[] = [];
  for (const r of rows) {
    const t = num(r.timestamp);
    const k = keys.find((key) => Number.isFinite(num(r[key])));
    if (k && inWindow(t, start, end)) out.push({ t, v: num(r[k]) });
  }
  return out.sort((a, b) => a.t - b.t);
}

const screenOn = (r: Row) => {
  const s = first(r, ['state', 'State']).toLowerCase();
  return s !== '' && s !== '0' && s !== 'off';
};

export interface ScreenHours {
  onMinutes: number[];
  wakes: number[];
}

// Screen-on minutes and screen wakes per hour from the backlight changes of
// both tables, up to `until`; before the first change the screen is in the opposite state.
export function screenHours(backlight: readonly Row[], start: number, until: number): ScreenHours {
  const out: ScreenHours = { onMinutes: new Array<number>(HOURS).fill(0), wakes: new Array<number>(HOURS).fill(0) };
  const events = backlight
    .filter((r) => first(r, ['state', 'State']) !== '')
    .map((r) => ({ t: num(r.timestamp), on: screenOn(r) }))
    .filter((e) => Number.isFinite(e.t))
    .sort((a, b) => a.t - b.t);
  if (!events.length) return out;
  let on = !events[0].on;
  let since = start;
  for (const e of events) {
    const at = Math.min(Math.max(e.t, start), until);
    if (on && at > since) spread(out.onMinutes, start, since, at, (at - since) / 60);
    since = Math.max(since, at);
    if (e.on && !on && e.t >= start && e.t < until) out.wakes[Math.floor((e.t - start) / 3600)]++;
    on = e.on;
  }
  if (on && until > since) spread(out.onMinutes, start, since, until, (until - since) / 60);
  return out;
}

// How often each audio route became active.
export function audioRoutes(routing: readonly Row[], start: number, end: number): Ranked[] {
  const totals = new Map<string, { name: string; value: number }>();
  for (const r of routing) {
    if (text(r.Active) !== '1' || !inWindow(num(r.timestamp), start, end)) continue;
    tally(totals, text(r.ActiveRoute).trim(), '', 1);
  }
  return top(totals);
}

// Seconds of camera use per user app: from an on row to the app's next off row (or `until`).
export function cameraUse(camera: readonly Row[], start: number, until: number): Ranked[] {
  const totals = new Map<string, { name: string; value: number }>();
  const open = new Map<string, number>();
  const rows = camera.filter((r) => flag(r.isUserApp) && Number.isFinite(num(r.timestamp))).sort((a, b) => num(a.timestamp) - num(b.timestamp));
  for (const r of rows) {
    const app = text(r.BundleId).trim();
    if (!app) continue;
    const t = Math.min(Math.max(num(r.timestamp), start), until);
    const state = amount(r.State);
    if (state === 1 && !open.has(app)) open.set(app, t);
    else if (state === 0 && open.has(app)) {
      tally(totals, app, text(r.appName).trim(), t - open.get(app)!);
      open.delete(app);
    }
    if (!totals.has(app) && text(r.appName).trim()) tally(totals, app, text(r.appName).trim(), 0);
  }
  for (const [app, from] of open) tally(totals, app, '', until - from);
  return top(totals);
}
