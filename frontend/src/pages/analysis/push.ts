// The Push & Notifications page's figures from the push, notification and iCloud tables.
import { num } from './dates';
import { HOURS, amount, dayRows, first, flag, tally, text, top, type Ranked, type Row } from './rows';

export const PUSH_RAW_TABLES = [
  'PLPushAgent_Aggregate_SentPushes',
  'PLPushAgent_Aggregate_APSDConnected',
  'PLXPCAgent_EventBackward_CKKSSyncing',
  'PLXPCAgent_EventPoint_CloudKit',
] as const;
export const PUSH_USER_TABLES = ['PLPushAgent_EventPoint_ReceivedPush', 'PLSpringBoardAgent_Aggregate_SBNotifications_Aggregate'] as const;

// A row's count; a row without one stands for one event.
const countOf = (r: Row) => (text(r.Count).trim() === '' ? 1 : amount(r.Count));

// The hour of the window a row falls in; aggregate rows sit at their nearest whole hour.
function hourIndex(r: Row, start: number): number {
  const t = num(r.timestamp);
  const at = amount(r.timeInterval) >= 3600 ? Math.round(t / 3600) * 3600 : t;
  return Math.floor((at - start) / 3600);
}

function perHour(rows: readonly Row[], start: number, value: (r: Row) => number): number[] {
  const out = new Array<number>(HOURS).fill(0);
  for (const r of rows) {
    const i = hourIndex(r, start);
    if (i >= 0 && i < HOURS) out[i] += value(r);
  }
  return out;
}

export const PRIORITIES = [
  { value: '10', key: 'DA_PUSH_PRIORITY_HIGH' },
  { value: '5', key: 'DA_PUSH_PRIORITY_NORMAL' },
  { value: '1', key: 'DA_PUSH_PRIORITY_LOW' },
  { value: '0', key: 'DA_PUSH_PRIORITY_UNSPECIFIED' },
] as const;

export interface PushFigures {
  receivedWoke: number[];
  receivedQuiet: number[];
  byUserApp: Ranked[];
  priorities: number[]; // in the order of PRIORITIES
  notifications: Ranked[];
  reconnects: number[];
  sentByTopic: Ranked[];
  icloud: Ranked[]; // bytes by container, or syncs by zone without CloudKit rows
  icloudIsZones: boolean;
}

const rank = (rows: readonly Row[], key: (r: Row) => string, name: (r: Row) => string, value: (r: Row) => number) => {
  const totals = new Map<string, { name: string; value: number }>();
  for (const r of rows) tally(totals, key(r), name(r), value(r));
  return top(totals);
};

export function pushFigures(user: Record<string, Row[]>, raw: Record<string, Row[]>, start: number, end: number): PushFigures {
  const day = (rows: Row[] | undefined) => dayRows(rows ?? [], start, end);
  const received = day(user.PLPushAgent_EventPoint_ReceivedPush);
  const appName = (r: Row) => text(r.appName).trim();
  const cloudKit = day(raw.PLXPCAgent_EventPoint_CloudKit);
  const bytes = (r: Row) => amount(r.CKBytesDownloaded) + amount(r.CKBytesUploaded) + amount(r.MMCSBytesDownloaded) + amount(r.MMCSBytesUploaded);
  const icloud = cloudKit.length
    ? rank(cloudKit, (r) => text(r.containerIdentifier).trim(), () => '', bytes)
    : rank(day(raw.PLXPCAgent_EventBackward_CKKSSyncing), (r) => first(r, ['zone', 'Zone']), () => '', () => 1);
  return {
    receivedWoke: perHour(received, start, (r) => (flag(r.DidWake) ? countOf(r) : 0)),
    receivedQuiet: perHour(received, start, (r) => (flag(r.DidWake) ? 0 : countOf(r))),
    byUserApp: rank(received.filter((r) => flag(r.isUserApp)), (r) => text(r.BundleID).trim(), appName, countOf),
    priorities: PRIORITIES.map((p) =>
      received.filter((r) => (text(r.Priority).trim() || '0') === p.value).reduce((s, r) => s + countOf(r), 0),
    ),
    notifications: rank(day(user.PLSpringBoardAgent_Aggregate_SBNotifications_Aggregate), (r) => text(r.NotificationBundleID).trim(), appName, countOf),
    reconnects: perHour(day(raw.PLPushAgent_Aggregate_APSDConnected), start, countOf),
    sentByTopic: rank(day(raw.PLPushAgent_Aggregate_SentPushes), (r) => text(r.Topic).trim(), () => '', countOf),
    icloud,
    icloudIsZones: !cloudKit.length,
  };
}
