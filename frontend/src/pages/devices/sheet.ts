// The information sheet of DeviceInfo turned into the cards of the devices
// page: pure conversions (tested in sheet.test.ts); texts come through `t`.
export type Tone = 'primary' | 'warning' | 'danger' | 'success';
export interface Row {
  label: string;
  value: string | number;
  note?: string;
  copy?: string;
  tone?: Tone;
  section?: boolean;
}
export interface Card {
  key: string;
  title: string;
  titleNote?: string;
  rows: Row[];
}
export type Sheet = Record<string, unknown>;
export type T = (key: string, named?: Record<string, unknown>) => string;

const GB = 1e9;
const NOMINAL = [8, 16, 32, 64, 128, 256, 512, 1000, 2000];

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const obj = (v: unknown): Record<string, unknown> | undefined =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;

export function makeRow(label: string, value: unknown, extra: Omit<Row, 'label' | 'value'> = {}): Row | null {
  if (value === undefined || value === null || value === '') return null;
  const row: Row = { label, value: typeof value === 'number' ? value : String(value) };
  if (extra.note) row.note = extra.note;
  if (extra.copy) row.copy = extra.copy;
  if (extra.tone) row.tone = extra.tone;
  if (extra.section) row.section = true;
  return row;
}

export const yesNo = (v: unknown, t: T): string | undefined => (typeof v === 'boolean' ? t(v ? 'YES' : 'NO') : undefined);

export function totalBytes(s: Sheet): number | undefined {
  return num(s.TotalBytes) ?? num(obj(s.DiskUsage)?.TotalDiskCapacity);
}

export function nominalCapacity(t: number | undefined): string | undefined {
  if (t === undefined || t <= 0) return undefined;
  const c = NOMINAL.find((n) => t / GB <= n);
  if (c === undefined) return undefined;
  return c >= 1000 ? `${c / 1000}TB` : `${c}GB`;
}

export function ramText(s: Sheet): string | undefined {
  const high = num(s.RAMHigh);
  const t = totalBytes(s);
  const v = high && t !== undefined && t >= 900 * GB ? high : num(s.RAM);
  if (!v) return undefined;
  return v < 1 ? `${v * 1024}MB` : `${v}GB`;
}

export function byteText(v: unknown): string | undefined {
  if (!Array.isArray(v) || !v.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) return undefined;
  try {
    const text = new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(v as number[]));
    const out = text.replace(/[\0\s]+$/u, '').trim();
    return out || undefined;
  } catch {
    return undefined;
  }
}

export function panelText(v: unknown): string | undefined {
  if (typeof v !== 'string') return undefined;
  const head = v.split('+')[0];
  if (!head) return undefined;
  if (/^[A-Za-z0-9]+$/.test(head)) return head;
  return [...head].map((c) => (c.charCodeAt(0) < 32 || c.charCodeAt(0) > 126 ? '◇' : c)).join('');
}

export function imeiText(v: unknown): string | undefined {
  if (v === undefined || v === null || v === '') return undefined;
  const raw = String(v);
  const digits = raw.replace(/\D/g, '');
  if (digits.length !== 15) return raw;
  return `${digits.slice(0, 2)} ${digits.slice(2, 8)} ${digits.slice(8, 14)} ${digits.slice(14)}`;
}

export function screenLine(v: unknown, t: T): string | undefined {
  const sc = obj(v);
  if (!sc) return undefined;
  const parts = [num(sc.size) !== undefined ? t('SCREEN_SIZE_INCH', { n: sc.size }) : '', str(sc.type) ?? ''];
  return parts.filter(Boolean).join(' ') || undefined;
}

export function partNote(s: Sheet, key: string, t: T): string | undefined {
  const n = obj(obj(s.PartNotes)?.[key]);
  if (!n) return undefined;
  const vendor = str(n.vendor) ? t(`PART_VENDOR_${String(n.vendor).toUpperCase()}`) : '';
  const out = [vendor, str(n.date) ?? ''].filter(Boolean).join(' ');
  return out || undefined;
}

const REGIONS: Record<string, string> = {
  'LL/A': 'REGION_USA', 'ZP/A': 'REGION_HK', 'CH/A': 'REGION_CN', 'C/A': 'REGION_CN', 'J/A': 'REGION_JP',
  'KH/A': 'REGION_KR', 'T/A': 'REGION_TW', 'AB/A': 'REGION_SA', 'MY/A': 'REGION_MY', 'TH/A': 'REGION_TH',
  'X/A': 'REGION_AU', 'B/A': 'REGION_CA', 'YC/A': 'REGION_CA_FR', 'GR/A': 'REGION_GR', 'RU/A': 'REGION_RU',
  'HB/A': 'REGION_IL', 'BZ/A': 'REGION_BR', 'Y/A': 'REGION_ES', 'KN/A': 'REGION_NORDIC', 'NF/A': 'REGION_VN',
  'VN/A': 'REGION_VN', 'PA/A': 'REGION_HK_MO', 'EAP/A': 'REGION_AP', 'PP/A': 'REGION_AP_DIST',
};
export function regionText(v: unknown, t: T): string | undefined {
  const s = str(v);
  if (!s) return undefined;
  return REGIONS[s] ? `${s} — ${t(REGIONS[s])}` : s;
}

const BASEBAND: Record<string, string> = {
  BBInfoAvailable: 'BASEBAND_STATUS_AVAILABLE', BBInfoUnavailable: 'BASEBAND_STATUS_UNAVAILABLE',
  BBInfoNotAvailable: 'BASEBAND_STATUS_UNAVAILABLE', BBInfoFailure: 'BASEBAND_STATUS_ERROR',
};
const POSTPONEMENT: Record<string, string> = {
  kCTPostponementStatusActivated: 'BASEBAND_POSTPONEMENT_STATUS_ACTIVATED',
  kCTPostponementStatusNoPostponement: 'BASEBAND_POSTPONEMENT_STATUS_NO_POSTPONEMENT',
  kCTPostponementStatusReady: 'BASEBAND_POSTPONEMENT_STATUS_READY',
  kCTPostponementStatusPostponed: 'BASEBAND_POSTPONEMENT_STATUS_POSTPONED',
};
const SIM_STATUS: Record<string, string> = {
  kCTSIMSupportSIMStatusNotInserted: 'SIM_STATUS_NOT_INSERTED', kCTSIMSupportSIMStatusReady: 'SIM_STATUS_READY',
  kCTSIMSupportSIMStatusPINLocked: 'SIM_STATUS_PIN_LOCKED', kCTSIMSupportSIMStatusPUKLocked: 'SIM_STATUS_PUK_LOCKED',
  kCTSIMSupportSIMStatusNetworkLocked: 'SIM_STATUS_NETWORK_LOCKED', kCTSIMSupportSIMStatusCorrupt: 'SIM_STATUS_CORRUPT',
  kCTSIMSupportSIMStatusBlocked: 'SIM_STATUS_BLOCKED',
};
const SIM_TRAY: Record<string, string> = {
  kCTSIMSupportSIMTrayInsertedNoSIM: 'SIM_TRAY_INSERTED_NO_SIM', kCTSIMSupportSIMTrayInsertedWithSIM: 'SIM_TRAY_INSERTED_SIM',
  kCTSIMSupportSIMTrayEmpty: 'SIM_TRAY_EMPTY', kCTSIMSupportSIMTrayNotPresent: 'SIM_TRAY_NOT_PRESENT',
  kCTSIMSupportSIMTrayRemoved: 'SIM_TRAY_REMOVED', kCTSIMSupportSIMTrayAbsent: 'SIM_TRAY_ABSENT',
};
const stripSim = (s: string): string => {
  const m = /^kCTSIMSupportSIM(Tray|Status)(.*)$/.exec(s);
  return m && m[2] ? m[2] : s;
};
export const basebandText = (v: unknown, t: T) => (str(v) ? (BASEBAND[v as string] ? t(BASEBAND[v as string]) : (v as string)) : undefined);
export const postponementText = (v: unknown, t: T) =>
  str(v) ? t(POSTPONEMENT[v as string] ?? 'BASEBAND_POSTPONEMENT_STATUS_UNKNOWN') : undefined;
export const simStatusText = (v: unknown, t: T) => (str(v) ? (SIM_STATUS[v as string] ? t(SIM_STATUS[v as string]) : stripSim(v as string)) : undefined);
export const simTrayText = (v: unknown, t: T) => (str(v) ? (SIM_TRAY[v as string] ? t(SIM_TRAY[v as string]) : stripSim(v as string)) : undefined);

const CN: Record<string, [string, string]> = {
  mobile: ['中国移动', 'China Mobile'], unicom: ['中国联通', 'China Unicom'], telecom: ['中国电信', 'China Telecom'],
  tietong: ['中国铁通', 'China Tietong'], cht: ['中華電信', 'Chunghwa Telecom'], twm: ['台灣大哥大', 'Taiwan Mobile'],
  fet: ['遠傳電信', 'FarEasTone'], aptg: ['亞太電信', 'Asia Pacific Telecom'], vibo: ['威寶電信', 'VIBO Telecom'],
  tstar: ['台灣之星', 'Taiwan Star'],
};
const CARRIERS: Record<string, string> = {};
const add = (name: string, codes: string[]) => codes.forEach((c) => (CARRIERS[c] = name));
add('@mobile', ['460-00', '460-02', '460-04', '460-07', '460-08', '460-10']);
add('@unicom', ['460-01', '460-06', '460-09']);
add('@telecom', ['460-03', '460-05', '460-11']);
add('@tietong', ['460-20']);
add('CSL', ['454-00', '454-18']); add('3HK', ['454-04']); add('SmarTone', ['454-06']);
add('PCCW Mobile', ['454-16', '454-19']); add('Trident', ['454-22']); add('YACHT', ['454-29']);
add('@cht', ['466-01']); add('@twm', ['466-06']); add('@fet', ['466-92']); add('@aptg', ['466-05']);
add('@vibo', ['466-89']); add('@tstar', ['466-88']);
add('NTT DoCoMo', ['440-10', '440-03']); add('SoftBank', ['440-20', '440-11']); add('KDDI (au)', ['440-50']);
add('eMobile', ['440-00']); add('SKT', ['450-05']); add('KT', ['450-08']); add('LG U+', ['450-06']);
add('T-Mobile', ['310-260']); add('AT&T', ['310-410', '310-150']); add('Verizon', ['311-480']);
add('Sprint', ['310-120']); add('AT&T FirstNet', ['312-250']);
add('Rogers', ['302-720']); add('Bell', ['302-610']); add('Telus', ['302-220']);
add('O2 UK', ['234-10', '234-50']); add('Three UK', ['234-20']); add('T-Mobile UK', ['234-30']); add('Vodafone UK', ['234-15']);
add('T-Mobile DE', ['262-01']); add('Vodafone DE', ['262-02']); add('O2 DE', ['262-07']);
add('Orange', ['208-01']); add('SFR', ['208-10']); add('Bouygues', ['208-20']);
add('Telstra', ['505-01']); add('Optus', ['505-02']); add('Vodafone AU', ['505-03']);
add('SingTel', ['525-01']); add('StarHub', ['525-05']); add('M1', ['525-03']);
add('Maxis', ['502-12']); add('Celcom', ['502-13', '502-19']); add('DiGi', ['502-16']);
add('AIS', ['520-01', '520-03']); add('DTAC', ['520-15']); add('dtac', ['520-18']);
add('MTS', ['250-01']); add('MegaFon', ['250-02']); add('Tele2 RU', ['250-20']); add('BeeLine', ['250-99']);
export const CARRIER_COUNT = Object.keys(CARRIERS).length;

const cleanBundle = (id: string): string =>
  id.replace(/^com\.[^.]*\./, '').replace(/_/g, ' ').trim();

export function carrierName(mcc: unknown, mnc: unknown, bundle: unknown, embedded: boolean, chinese: boolean): string | undefined {
  const b = str(bundle);
  if (embedded && b && cleanBundle(b)) return cleanBundle(b);
  const code = mcc && mnc ? `${mcc}-${mnc}` : undefined;
  if (code && CARRIERS[code]) {
    const n = CARRIERS[code];
    if (!n.startsWith('@')) return n;
    const [zh, en] = CN[n.slice(1)];
    return chinese ? zh : en;
  }
  if (b && cleanBundle(b)) return cleanBundle(b);
  return code;
}

export function timeZoneOffsetMinutes(info: Sheet | null | undefined, local = -new Date().getTimezoneOffset()): number {
  const v = info ? num(info.TimeZoneOffsetFromUTC) : undefined;
  if (v === undefined) return local;
  const a = Math.abs(v);
  if (a <= 14) return Math.round(v * 60);
  if (a <= 840) return Math.round(v);
  if (a <= 14 * 3600) return Math.round(v / 60);
  return Math.round(v / 60000);
}

export function majorVersion(v: unknown): number | undefined {
  const m = typeof v === 'string' ? /^\d+/.exec(v) : null;
  return m ? Number(m[0]) : undefined;
}
