// Shared rules of the device file pages: row paths, the listing order, the
// new-folder name rule and the back step.
import { dateTimeText, fromUnixNs } from '../../ui/dates';
import type { AfcEntry } from '../../bridge/replies';
export interface Row extends AfcEntry {
  path: string;
}

export const isDir = (e: { Type: string }): boolean => e.Type === 'S_IFDIR';

// "." or "" gives "./name", "/" gives "/name", else the folder without
// trailing "/" characters, "/" and the name.
export function rowPath(folder: string, name: string): string {
  if (folder === '.' || folder === '') return `./${name}`;
  if (folder === '/') return `/${name}`;
  return `${folder.replace(/\/+$/, '')}/${name}`;
}

const collator = new Intl.Collator('zh-CN');

// Folders first, then by `key` in Chinese collation.
export function sortRows<T extends { Type: string }>(rows: T[], key: (r: T) => string): T[] {
  return [...rows].sort((a, b) => {
    const d = Number(isDir(b)) - Number(isDir(a));
    return d !== 0 ? d : collator.compare(key(a), key(b));
  });
}

export const withPaths = (folder: string, list: AfcEntry[]): Row[] =>
  list.map((e) => ({ ...e, path: rowPath(folder, e.Name) }));

const FORBIDDEN = /[\\/:*?"<>|]/;

// A message key, or null when the name may be used.
export function folderNameError(name: string): string | null {
  if (name.trim() === '') return 'FOLDER_NAME_REQUIRED';
  if (FORBIDDEN.test(name)) return 'FOLDER_NAME_INVALID';
  return null;
}

// The folder above `path` ("." at the top).
export function parentPath(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const at = trimmed.lastIndexOf('/');
  if (at <= 0) return trimmed.startsWith('/') && at === 0 ? '/' : '.';
  return trimmed.slice(0, at);
}

export const formatTime = (ns: number): string => dateTimeText(fromUnixNs(ns));

export function formatSize(e: AfcEntry): string {
  if (isDir(e)) return '';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = e.Size;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return u === 0 ? `${v} B` : `${v.toFixed(1)} ${units[u]}`;
}

// The crash-log delete message: a warning with both counts when some were
// not deleted. A result that is not a number counts as all deleted.
export function deleteOutcome(data: unknown, selected: number): { warn: boolean; parts: [number, string][] } {
  const n = typeof data === 'number' ? data : selected;
  if (n < selected) return { warn: true, parts: [[n, 'FILES_DELETE_SUCCESS'], [selected - n, 'FILES_DELETE_FAIL']] };
  return { warn: false, parts: [[n, 'FILES_DELETE_SUCCESS']] };
}

// A screenshot name of the capture form gives its time ("2026-12-31 13:05:09").
export function shotTime(name: string): string | null {
  const m = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})\.\d{9}\.png$/.exec(name);
  return m ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}:${m[6]}` : null;
}

// The new name with the old extension appended unless it already ends with it.
export function withExtension(newName: string, oldName: string): string {
  const dot = oldName.lastIndexOf('.');
  const ext = dot > 0 ? oldName.slice(dot) : '';
  return ext && !newName.toLowerCase().endsWith(ext.toLowerCase()) ? newName + ext : newName;
}
