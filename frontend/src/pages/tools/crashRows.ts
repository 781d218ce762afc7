// What the crash-log list shows of each report beside its path: the process,
// kind and time the list read from the header of a report in the device's
// JSON form, else the kind its extension tells.
import type { Row } from './files';

export interface CrashRow extends Row {
  Process?: string;
  BugType?: string;
  Timestamp?: string;
}

// The kind a report's header gives for the device's crash reports.
const CRASH_BUG_TYPE = '309';

const EXTENSION_KINDS: Record<string, string> = {
  '.crash': 'CRASH_TYPE_CRASH',
  '.panic': 'CRASH_TYPE_PANIC',
  '.log': 'CRASH_TYPE_LOG',
  '.txt': 'CRASH_TYPE_TEXT',
  '.plist': 'CRASH_TYPE_PLIST',
};

const extensionOf = (name: string): string => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot).toLowerCase() : '';
};

// The row's kind as a catalogue key and its values; null when unknown.
export function reportKind(row: CrashRow): { key: string; code?: string } | null {
  if (row.Type === 'S_IFDIR') return { key: 'CRASH_TYPE_FOLDER' };
  const ext = extensionOf(row.Name);
  if (ext === '.ips') {
    if (row.BugType === CRASH_BUG_TYPE) return { key: 'CRASH_TYPE_CRASH' };
    return row.BugType ? { key: 'CRASH_TYPE_REPORT_CODE', code: row.BugType } : { key: 'CRASH_TYPE_REPORT' };
  }
  const key = EXTENSION_KINDS[ext];
  return key ? { key } : null;
}

// A header time as the device writes it ("2026-12-30 10:15:00.00 +0100")
// in milliseconds since 1970; null for any other text.
export function reportTime(text: string | undefined): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,3})\d*)? ([+-])(\d{2})(\d{2})$/.exec(text ?? '');
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number);
  const ms = Number((m[7] ?? '0').padEnd(3, '0'));
  const offset = (m[8] === '-' ? -1 : 1) * (Number(m[9]) * 60 + Number(m[10]));
  const at = Date.UTC(y, mo - 1, d, h, mi, s, ms) - offset * 60000;
  return Number.isFinite(at) && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 && s < 61 ? at : null;
}
