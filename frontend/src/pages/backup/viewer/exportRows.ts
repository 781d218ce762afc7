// The export of the rows selected in the content viewer: the formats each
// kind offers, the checks before the call (a selection, the keychain
// warning, one export at a time) and the message for its answer.

const TABLES = ['excel', 'csv', 'txt', 'json', 'sql'];

// The formats of a kind, in the viewer's order.
export function exportFormats(kind: string): string[] {
  const first: Record<string, string> = {
    sms: 'html',
    notes: 'html',
    contacts: 'vcf',
    photos: 'files',
    voicememos: 'files',
    calendar: 'ics',
    reminders: 'ics',
    homescreen: 'images',
  };
  return first[kind] ? [first[kind], ...TABLES] : [...TABLES];
}

export interface ExportAnswer {
  Status: number;
  Data: unknown;
  Error: string;
}

// What to tell the user after the call: nothing, an error envelope, or a
// message (success, warning or failure) with its values.
export type ExportNotice =
  | { kind: 'none' }
  | { kind: 'error'; answer: ExportAnswer }
  | { kind: 'success' | 'warning' | 'failure'; key: string; named?: Record<string, unknown> };

interface Progress {
  Copied: number;
  Total?: number;
  Error?: string;
}

const isProgress = (d: unknown): d is Progress =>
  typeof d === 'object' && d !== null && typeof (d as Progress).Copied === 'number';

// Shows a notice: error envelopes through the result check, the rest as a
// message of its kind.
export function showNotice(
  notice: ExportNotice | null,
  show: { check: (answer: ExportAnswer) => void; message: (kind: 'success' | 'warning' | 'error', key: string, named?: Record<string, unknown>) => void },
): void {
  if (!notice || notice.kind === 'none') return;
  if (notice.kind === 'error') show.check(notice.answer);
  else show.message(notice.kind === 'failure' ? 'error' : notice.kind, notice.key, notice.named);
}

export function exportNotice(kind: string, answer: ExportAnswer): ExportNotice {
  if (answer.Status !== 0) return { kind: 'error', answer };
  if (answer.Data === null || answer.Data === undefined) return { kind: 'none' };
  if (!isProgress(answer.Data)) return { kind: 'success', key: 'EXPORT_SUCCESS' };
  const p = answer.Data;
  if (p.Error) {
    if (p.Copied === 0) return { kind: 'failure', key: 'EXPORT_FILES_FAILED', named: { error: p.Error } };
    return { kind: 'warning', key: 'EXPORT_FILES_PARTIAL', named: { count: p.Copied, total: p.Total ?? 0, error: p.Error } };
  }
  return { kind: 'success', key: kind === 'voicememos' ? 'EXPORT_FILES_SUCCESS' : 'EXPORT_PHOTOS_SUCCESS', named: { count: p.Copied } };
}

export interface ExportDeps {
  call: (unbackPath: string, kind: string, format: string, payload: string) => Promise<ExportAnswer>;
  confirm: (messageKey: string) => Promise<boolean>;
  warn: (messageKey: string) => void;
}

// The notes document takes the notes' IDs; every other export the rows as listed.
export function exportPayload(kind: string, format: string, rows: readonly unknown[]): string {
  if (kind === 'notes' && format === 'html') return JSON.stringify(rows.map((r) => (r as { ID: number }).ID));
  return JSON.stringify(rows);
}

// One export at a time: a click while one runs is ignored.
export class ExportRunner {
  private running = false;

  constructor(private readonly deps: ExportDeps) {}

  get busy(): boolean {
    return this.running;
  }

  // The notice to show, or null when nothing was called.
  async run(unbackPath: string, kind: string, format: string, rows: readonly unknown[]): Promise<ExportNotice | null> {
    if (this.running) return null;
    if (rows.length === 0) {
      this.deps.warn(kind === 'photos' ? 'EXPORT_SELECT_PHOTOS' : 'EXPORT_SELECT_ROWS');
      return null;
    }
    this.running = true;
    try {
      if (kind === 'keychain' && !(await this.deps.confirm('DATA_KEYCHAIN_EXPORT_CONFIRM'))) return null;
      return exportNotice(kind, await this.deps.call(unbackPath, kind, format, exportPayload(kind, format, rows)));
    } finally {
      this.running = false;
    }
  }
}
