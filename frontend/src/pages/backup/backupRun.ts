// New backups and restores from the backup page: the space bar, the
// partial-backup choices, the chain after a backup (prune, unpack,
// extraction), the restore outcome, and the run numbers that let a
// cancelled run's late answers be ignored.
import { call, type ApiResult } from '../../bridge';
import { extractedTree, type Extracted, type Phase } from './records';
import type { PartialApp, PartialCategory, SpaceInfo } from '../../bridge/replies';

export interface SelectionItem {
  BundleId: string;
  Container: string;
}

export const SYSDATA_PREFIX = 'sysdata:';

// Needed over free as a whole percentage, at most 100 (no free space: full).
export function spacePercent(info: Pick<SpaceInfo, 'NeedBytes' | 'FreeBytes'>): number {
  if (!(info.FreeBytes > 0)) return 100;
  return Math.min(100, Math.round((Math.max(0, info.NeedBytes) / info.FreeBytes) * 100));
}

// Two backup roots are the same folder when they differ only in letter case
// or trailing separators.
export function sameBackupRoot(a: string, b: string): boolean {
  const norm = (p: string) => p.replace(/[\\/]+$/, '').toLowerCase();
  return norm(a) === norm(b);
}

export const categoryDisabled = (c: PartialCategory, encrypted: boolean): boolean => c.EncOnly && !encrypted;

export function sortPartialApps(apps: readonly PartialApp[]): PartialApp[] {
  const key = (a: PartialApp) => a.Name.toLowerCase();
  return [...apps].sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0));
}

// The chosen apps (in the list's order) and then the chosen categories; a
// category the device's encryption state does not allow is left out.
export function partialSelection(
  apps: readonly PartialApp[],
  chosenApps: ReadonlySet<string>,
  categories: readonly PartialCategory[],
  chosenCategories: ReadonlySet<string>,
  encrypted: boolean,
): SelectionItem[] {
  const items: SelectionItem[] = apps.filter((a) => chosenApps.has(a.BundleID)).map((a) => ({ BundleId: a.BundleID, Container: a.Container }));
  for (const c of categories)
    if (chosenCategories.has(c.Key) && !categoryDisabled(c, encrypted)) items.push({ BundleId: SYSDATA_PREFIX + c.Key, Container: '' });
  return items;
}

// The bytes of the chosen apps by the device's size map; an app the map
// does not name counts nothing.
export function chosenAppBytes(sizes: Readonly<Record<string, number>>, chosen: Iterable<string>): number {
  let total = 0;
  for (const id of chosen) total += Math.max(0, sizes[id] ?? 0);
  return total;
}

// Whether the chosen apps need more than the backup folder's volume has free
// (no warning while the free space is unknown).
export const appsExceedFree = (bytes: number, space: Pick<SpaceInfo, 'FreeBytes'> | null): boolean =>
  space !== null && bytes > space.FreeBytes;

// A record's keep ids are its selection's ids in order.
export const keepIds = (selection: readonly SelectionItem[]): string[] => selection.map((i) => i.BundleId);

// Whether a failed restore names the device's code 205 on its own (not
// inside a longer number): Error first, Data when Error is empty.
export function isRestore205(res: ApiResult<unknown>): boolean {
  const text = res.Error ? res.Error : typeof res.Data === 'string' ? res.Data : '';
  return /(^|[^0-9])205([^0-9]|$)/.test(text);
}

// One number per started operation; only the current run's answers count.
export interface BackupHooks {
  phase(p: Phase): void;
  rate(percent: number): void;
  // The backup password when encryption is on; null: the user cancelled.
  password(): Promise<string | null>;
}

export type BackupOutcome =
  | ({ ok: true; recordPath: string } & Extracted)
  | { ok: false; cancelled: true }
  // recordPath: the backup itself was saved and a later step failed.
  | { ok: false; cancelled: false; failure: ApiResult<unknown>; recordPath?: string };

// A new backup (an empty selection is a full one), then for a partial one
// the prune to its keep ids, the device's unpack and the extraction. Stops
// without a word once `live()` turns false (the run was superseded).
export async function runBackup(selection: SelectionItem[], hooks: BackupHooks, live: () => boolean): Promise<BackupOutcome> {
  const stale = { ok: false, cancelled: true } as const;
  const refused = (failure: ApiResult<unknown>, recordPath?: string): BackupOutcome =>
    live() ? { ok: false, cancelled: false, failure, ...(recordPath ? { recordPath } : {}) } : stale;
  let password = '';
  const enc = await call('GetBackupEncryption');
  if (!live()) return stale;
  if (enc.Status === 0 && enc.Data === true) {
    const p = await hooks.password();
    if (p === null || !live()) return stale;
    password = p;
  }
  hooks.phase('prepare');
  const made = await call('BackupFromDevice', true, selection);
  if (made.Status !== 0 || !made.Data?.RecordPath) return refused(made);
  if (!live()) return stale;
  const recordPath = made.Data.RecordPath;
  hooks.rate(100);
  if (selection.length > 0) {
    hooks.phase('prune');
    const pruned = await call('PruneBackupToApps', recordPath, keepIds(selection), password);
    if (pruned.Status !== 0 || !live()) return refused(pruned, recordPath);
  }
  hooks.phase('decrypt');
  const unpacked = await call('DecryptBackupRecord', recordPath, password);
  if (unpacked.Status !== 0 || !live()) return refused(unpacked, recordPath);
  const tree = unpacked.Data?.UnbackPath ?? '';
  hooks.phase('extract');
  const extracted = await call('ExtractBackupApps', recordPath, tree, password);
  if (extracted.Status !== 0 || !live()) return refused(extracted, recordPath);
  return { ok: true, recordPath, ...extractedTree(extracted.Data, tree) };
}
