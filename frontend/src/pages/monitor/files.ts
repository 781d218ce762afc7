// Local files the monitor pages show (screenshots, the record's cache copy):
// the window's local-file handler serves a file under its absolute path.
import { dateTimeText } from '../../ui/dates';
import type { RecordLoadInfo, ScreenshotEntry } from '../../bridge/replies';

// The URL of a local file: each path segment percent-encoded.
export function localFileUrl(path: string): string {
  return path
    .split('/')
    .map((s) => encodeURIComponent(s))
    .join('/');
}

const sum = (m: Record<string, number> | undefined) => Object.values(m ?? {}).reduce((a, b) => a + (Number(b) || 0), 0);

// The sampled-record warning's figures, or null when nothing was left out.
export function sampledWarning(stats: RecordLoadInfo | undefined): { kept: number; total: number } | null {
  if (!stats?.sampled) return null;
  const kept = sum(stats.keptPoints);
  const total = sum(stats.totalPoints);
  return kept < total ? { kept, total } : null;
}

// A reopened record's screenshots with their full paths.
export function recordScreenshots(screenData: unknown, dir: string): ScreenshotEntry[] {
  if (!Array.isArray(screenData)) return [];
  return screenData
    .filter((e): e is ScreenshotEntry => !!e && typeof e.ImagePath === 'string' && e.ImagePath !== '')
    .map((e) => ({ ImagePath: `${dir}/${e.ImagePath}`, TimeStamp: Number(e.TimeStamp) || 0 }));
}

// A Unix time as the local date and time.
export function unixTime(seconds: number): string {
  return dateTimeText(new Date(seconds * 1000));
}
