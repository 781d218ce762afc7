// Local files the monitor pages show (screenshots, the record's cache copy):
// the window's local-file handler serves a file under its absolute path.

// The URL of a local file: each path segment percent-encoded.
export function localFileUrl(path: string): string {
  return path
    .split('/')
    .map((s) => encodeURIComponent(s))
    .join('/');
}

// The path of a file dropped on the page: the file manager hands it over as
// a file URI (text/uri-list, first line that is not a comment) or as text.
export function droppedPath(uriList: string, text: string): string {
  const uri = uriList
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find((l) => l && !l.startsWith('#'));
  const candidate = uri ?? text.trim();
  if (candidate.startsWith('file://')) {
    try {
      const u = new URL(candidate);
      return decodeURIComponent(u.pathname);
    } catch {
      return '';
    }
  }
  return candidate.startsWith('/') ? candidate : '';
}

export interface RecordLoadInfo {
  fileSize: number;
  sampled: boolean;
  trimmed: boolean;
  totalPoints: Record<string, number>;
  keptPoints: Record<string, number>;
}

const sum = (m: Record<string, number> | undefined) => Object.values(m ?? {}).reduce((a, b) => a + (Number(b) || 0), 0);

// The sampled-record warning's figures, or null when nothing was left out.
export function sampledWarning(stats: RecordLoadInfo | undefined): { kept: number; total: number } | null {
  if (!stats?.sampled) return null;
  const kept = sum(stats.keptPoints);
  const total = sum(stats.totalPoints);
  return kept < total ? { kept, total } : null;
}

export interface ScreenshotEntry {
  ImagePath: string;
  TimeStamp: number;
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
  const d = new Date(seconds * 1000);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}
