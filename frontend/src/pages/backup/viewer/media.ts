// Data shaping of the photos and voice-memo views of the content viewer:
// labels, counts, the batch tip, memo search, and the caches behind the
// photo grid (thumbnails kept least-recently-used, one request per asset;
// live clips kept only when there is one) and the memo player (an answer
// for a row no longer selected is dropped).

import { useLatest } from '../../../ui/latest';

export interface PhotoRow {
  ID: number;
  Filename: string;
  OriginalName: string;
  Directory: string;
  Date: number;
  Width: number;
  Height: number;
  Size: number;
  Duration: number;
  Kind: number;
  IsLive: boolean;
  LivePlayable: boolean;
}

export interface VoiceMemoRow {
  ID: number;
  Title: string;
  Folder: string;
  Duration: number;
  Date: number;
  Path: string;
}

// Above this summed size the photos tab suggests smaller batches.
export const PHOTO_BATCH_TIP_BYTES = 1_073_741_824;
export const THUMBNAIL_CACHE_SIZE = 2000;
// How close to the visible area a cell starts its thumbnail request.
export const THUMBNAIL_LOOKAHEAD_PX = 150;
export const LIVE_LOOKAHEAD_PX = 200;

export const photoLabel = (p: PhotoRow): string => p.OriginalName || p.Filename;
export const photoKey = (p: Pick<PhotoRow, 'Directory' | 'Filename'>): string => `${p.Directory}/${p.Filename}`;
export const isLiveCell = (p: PhotoRow): boolean => p.IsLive && p.LivePlayable;
export const hasLiveBadge = (p: PhotoRow): boolean => p.IsLive && !p.LivePlayable;

// Minutes and seconds ("1:05"); whole seconds, rounded down.
export function minutesSeconds(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// Kind 1 counts as a video, every other kind as a photo.
export function photoCounts(rows: readonly PhotoRow[]): { photos: number; videos: number } {
  const videos = rows.filter((p) => p.Kind === 1).length;
  return { photos: rows.length - videos, videos };
}

export function needsBatchTip(selection: readonly PhotoRow[]): boolean {
  return selection.reduce((sum, p) => sum + (p.Size || 0), 0) > PHOTO_BATCH_TIP_BYTES;
}

export function searchMemos(rows: readonly VoiceMemoRow[], q: string): VoiceMemoRow[] {
  const needle = q.trim().toLowerCase();
  if (!needle) return [...rows];
  return rows.filter((m) => m.Title.toLowerCase().includes(needle) || m.Folder.toLowerCase().includes(needle));
}

// At most `max` entries; reading an entry makes it the most recent.
export class LruCache<V> {
  private readonly map = new Map<string, V>();
  constructor(private readonly max: number) {}

  get size(): number {
    return this.map.size;
  }
  has(key: string): boolean {
    return this.map.has(key);
  }
  get(key: string): V | undefined {
    if (!this.map.has(key)) return undefined;
    const v = this.map.get(key) as V;
    this.map.delete(key);
    this.map.set(key, v);
    return v;
  }
  // The keys dropped to make room.
  set(key: string, value: V): string[] {
    this.map.delete(key);
    this.map.set(key, value);
    const dropped: string[] = [];
    while (this.map.size > this.max) {
      const oldest = this.map.keys().next().value as string;
      this.map.delete(oldest);
      dropped.push(oldest);
    }
    return dropped;
  }
}

// Thumbnails by asset: answers (the empty one included) are cached, and
// while a request is out every other asker shares it. `dropped` hears of
// each asset whose answer made room for a newer one.
export class ThumbnailLoader {
  private readonly cache: LruCache<string>;
  private readonly pending = new Map<string, Promise<string>>();

  constructor(
    private readonly fetch: (p: PhotoRow) => Promise<string>,
    max = THUMBNAIL_CACHE_SIZE,
    private readonly dropped: (key: string) => void = () => undefined,
  ) {
    this.cache = new LruCache(max);
  }

  cached(p: PhotoRow): string | undefined {
    return this.cache.get(photoKey(p));
  }

  load(p: PhotoRow): Promise<string> {
    const key = photoKey(p);
    if (this.cache.has(key)) return Promise.resolve(this.cache.get(key) as string);
    const out = this.pending.get(key);
    if (out) return out;
    const request = this.fetch(p)
      .catch(() => '')
      .then((url) => {
        for (const old of this.cache.set(key, url)) this.dropped(old);
        return url;
      })
      .finally(() => this.pending.delete(key));
    this.pending.set(key, request);
    return request;
  }
}

// Live clips by asset: a non-empty answer is kept; an empty one is not, so
// the next pointer entry asks again; a clip that failed to play is dropped.
export class LiveClips {
  private readonly clips = new Map<string, string>();
  private readonly pending = new Map<string, Promise<string>>();

  constructor(private readonly fetch: (p: PhotoRow) => Promise<string>) {}

  clip(p: PhotoRow): string {
    return this.clips.get(photoKey(p)) ?? '';
  }

  ask(p: PhotoRow): Promise<string> {
    const key = photoKey(p);
    const have = this.clips.get(key);
    if (have) return Promise.resolve(have);
    const out = this.pending.get(key);
    if (out) return out;
    const request = this.fetch(p)
      .catch(() => '')
      .then((url) => {
        if (url) this.clips.set(key, url);
        return url;
      })
      .finally(() => this.pending.delete(key));
    this.pending.set(key, request);
    return request;
  }

  drop(p: PhotoRow): void {
    this.clips.delete(photoKey(p));
  }
}

// The latest request wins: an answer that arrives after a newer request
// began is reported as stale (null).
export class LatestOnly<T> {
  private readonly latest = useLatest();

  async run(request: () => Promise<T>): Promise<T | null> {
    const mine = this.latest.begin();
    const answer = await request();
    return mine() ? answer : null;
  }

  cancel(): void {
    this.latest.drop();
  }
}
