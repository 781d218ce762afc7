// The backup page's records and the chain that makes one browsable: list
// order and display, the encryption filter, the wait for a new record, the
// phases with their percentage, and the calls that prepare a record
// (selection, prune, unpack, extraction).
import { call, type ApiResult } from '../../bridge';
import type { BackupRecord } from '../../bridge/replies';

// Name descending, then Path descending.
export function sortRecords(list: BackupRecord[]): BackupRecord[] {
  const desc = (a: string, b: string) => (a < b ? 1 : a > b ? -1 : 0);
  return [...list].sort((a, b) => desc(a.Name, b.Name) || desc(a.Path, b.Path));
}

// "2026-01-02_03-04-05" → date "2026-01-02", time "03:04:05"; other names as they are.
export function recordWhen(name: string): { date: string; time: string } {
  const m = /^(\d{4}-\d{2}-\d{2})_(\d{2})-(\d{2})-(\d{2})$/.exec(name);
  return m ? { date: m[1], time: `${m[2]}:${m[3]}:${m[4]}` } : { date: name, time: '' };
}

export const versionText = (v: string): string => (v ? `iOS ${v}` : '-');

export type EncryptedFilter = 'all' | 'yes' | 'no' | 'unknown';
export function filterRecords(list: BackupRecord[], f: EncryptedFilter): BackupRecord[] {
  if (f === 'all') return list;
  const want = f === 'yes' ? true : f === 'no' ? false : null;
  return list.filter((r) => (r.Encrypted ?? null) === want);
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export const NEW_RECORD_TRIES = 10;
export const NEW_RECORD_GAP_MS = 500;

// GetBackupRecords; when `waitFor` is a path, again up to 10 times 500 ms
// apart until that record is listed. The last answer either way.
export async function loadRecords(
  waitFor?: string,
  tries = NEW_RECORD_TRIES,
  gapMs = NEW_RECORD_GAP_MS,
): Promise<ApiResult<BackupRecord[]>> {
  let res = await call('GetBackupRecords');
  const listed = () => res.Status === 0 && (res.Data ?? []).some((r) => r.Path === waitFor);
  for (let i = 1; waitFor && i < tries && !listed(); i++) {
    await sleep(gapMs);
    res = await call('GetBackupRecords');
  }
  return res;
}

export type Phase = 'prepare' | 'backup' | 'prune' | 'decrypt' | 'extract' | 'restore';
export const PHASES: Phase[] = ['prepare', 'backup', 'prune', 'decrypt', 'extract', 'restore'];

// No percentage while preparing or unpacking (the device reports none).
export const showsRate = (p: Phase): boolean => p !== 'prepare' && p !== 'decrypt';

// The shown percentage after a backupRate event: only values above 0 count,
// rounded, at most 100, never lower than before.
export function nextRate(shown: number, value: unknown): number {
  if (typeof value !== 'number' || !(value > 0)) return shown;
  return Math.max(shown, Math.min(100, Math.round(value)));
}

export interface PrepareHooks {
  phase(p: Phase): void;
  // Asked for the password of an encrypted record; null: the user cancelled.
  password(): Promise<string | null>;
}

// What an extraction answers: the tree (the one it was asked to fill when
// the answer names none) and how many damaged files of the record it left out.
export interface Extracted {
  unbackPath: string;
  damagedFiles: number;
}
export function extractedTree(data: unknown, tree: string): Extracted {
  const d = (typeof data === 'object' && data !== null ? data : {}) as { UnbackPath?: unknown; DamagedFiles?: unknown };
  const damaged = d.DamagedFiles;
  return {
    unbackPath: typeof d.UnbackPath === 'string' && d.UnbackPath ? d.UnbackPath : tree,
    damagedFiles: typeof damaged === 'number' && damaged > 0 ? damaged : 0,
  };
}

export type PrepareOutcome =
  | ({ ok: true } & Extracted)
  | { ok: false; cancelled: true }
  | { ok: false; cancelled: false; failure: ApiResult<unknown> };

// Makes a record browsable: its selection, the prune of a partial record
// with keep ids, the device's unpack (skipped for the apps of a prepared
// record that has a tree), then the extraction.
export async function prepareRecord(record: BackupRecord, forApps: boolean, hooks: PrepareHooks): Promise<PrepareOutcome> {
  let password = '';
  if (record.Encrypted) {
    const p = await hooks.password();
    if (p === null) return { ok: false, cancelled: true };
    password = p;
  }
  hooks.phase('prepare');
  const sel = await call('GetBackupRecordSelection', record.Path);
  if (sel.Status !== 0) return { ok: false, cancelled: false, failure: sel };
  const keep = sel.Data?.KeepIDs ?? [];
  if (sel.Data?.Type === 'partial' && keep.length > 0) {
    hooks.phase('prune');
    const pruned = await call('PruneBackupToApps', record.Path, keep, password);
    if (pruned.Status !== 0) return { ok: false, cancelled: false, failure: pruned };
  }
  let tree = record.UnbackPath;
  if (!(forApps && sel.Data?.Prepared && tree)) {
    hooks.phase('decrypt');
    const unpacked = await call('DecryptBackupRecord', record.Path, password);
    if (unpacked.Status !== 0) return { ok: false, cancelled: false, failure: unpacked };
    tree = unpacked.Data?.UnbackPath ?? '';
  }
  hooks.phase('extract');
  const extracted = await call('ExtractBackupApps', record.Path, tree, password);
  if (extracted.Status !== 0) return { ok: false, cancelled: false, failure: extracted };
  return { ok: true, ...extractedTree(extracted.Data, tree) };
}
