import { describe, expect, it } from 'vitest';
import {
  LatestOnly,
  LiveClips,
  LruCache,
  PHOTO_BATCH_TIP_BYTES,
  ThumbnailLoader,
  hasLiveBadge,
  isLiveCell,
  minutesSeconds,
  needsBatchTip,
  photoCounts,
  photoLabel,
  searchMemos,
  type PhotoRow,
  type VoiceMemoRow,
} from './media';

const photo = (o: Partial<PhotoRow>): PhotoRow => ({
  ID: 1, Filename: 'IMG_0001.HEIC', OriginalName: '', Directory: 'DCIM/100APPLE', Date: 0, Width: 1, Height: 1,
  Size: 0, Duration: 0, Kind: 0, IsLive: false, LivePlayable: false, ...o,
});
const memo = (o: Partial<VoiceMemoRow>): VoiceMemoRow => ({ ID: 1, Title: '', Folder: '', Duration: 0, Date: 0, Path: '', ...o });

// A fetch whose answers the test releases one by one.
function gatedFetch() {
  const asked: string[] = [];
  const waiting: ((url: string) => void)[] = [];
  const fetch = (p: PhotoRow) => {
    asked.push(p.Filename);
    return new Promise<string>((r) => waiting.push(r));
  };
  return { asked, fetch, answer: (url: string) => waiting.shift()?.(url) };
}

describe('photo shaping', () => {
  it('labels, counts, the live kinds and the batch tip', () => {
    expect(photoLabel(photo({ OriginalName: 'Beach.HEIC' }))).toBe('Beach.HEIC');
    expect(photoLabel(photo({}))).toBe('IMG_0001.HEIC');
    expect(photoCounts([photo({ Kind: 0 }), photo({ Kind: 1 }), photo({ Kind: 7 })])).toEqual({ photos: 2, videos: 1 });
    const cases: [Partial<PhotoRow>, boolean, boolean][] = [
      [{ IsLive: true, LivePlayable: true }, true, false],
      [{ IsLive: true, LivePlayable: false }, false, true],
      [{ IsLive: false, LivePlayable: true }, false, false],
    ];
    for (const [o, cell, badge] of cases) {
      expect(isLiveCell(photo(o))).toBe(cell);
      expect(hasLiveBadge(photo(o))).toBe(badge);
    }
    expect(needsBatchTip([photo({ Size: PHOTO_BATCH_TIP_BYTES })])).toBe(false);
    expect(needsBatchTip([photo({ Size: PHOTO_BATCH_TIP_BYTES - 1 }), photo({ Size: 2 })])).toBe(true);
    const durations: [number, string][] = [[0, '0:00'], [5.9, '0:05'], [65, '1:05'], [3600, '60:00'], [-3, '0:00'], [NaN, '0:00']];
    for (const [s, text] of durations) expect(minutesSeconds(s)).toBe(text);
  });

  it('searches memos by title and folder, ignoring case', () => {
    const rows = [memo({ ID: 1, Title: 'Meeting', Folder: 'Work' }), memo({ ID: 2, Title: 'Song idea', Folder: '' })];
    expect(searchMemos(rows, 'WORK').map((m) => m.ID)).toEqual([1]);
    expect(searchMemos(rows, 'idea ').map((m) => m.ID)).toEqual([2]);
    expect(searchMemos(rows, '').map((m) => m.ID)).toEqual([1, 2]);
  });
});

describe('photo caches', () => {
  it('drops the least recently used entry first', () => {
    const c = new LruCache<number>(2);
    c.set('a', 1);
    c.set('b', 2);
    expect(c.get('a')).toBe(1); // a is now the most recent
    expect(c.set('c', 3)).toEqual(['b']);
    expect([c.has('a'), c.has('b'), c.has('c')]).toEqual([true, false, true]);
    expect(c.size).toBe(2);
  });

  it('shares one pending thumbnail request per asset and keeps the answers', async () => {
    const f = gatedFetch();
    const dropped: string[] = [];
    const loader = new ThumbnailLoader(f.fetch, 2, (key) => dropped.push(key));
    const a = photo({ Filename: 'a.JPG' });
    const first = loader.load(a);
    const second = loader.load(a);
    expect(f.asked).toEqual(['a.JPG']);
    f.answer('data:image/jpeg;base64,AA==');
    expect(await first).toBe('data:image/jpeg;base64,AA==');
    expect(await second).toBe('data:image/jpeg;base64,AA==');
    expect(await loader.load(a)).toBe('data:image/jpeg;base64,AA==');
    expect(f.asked).toEqual(['a.JPG']);
    // The empty answer is kept too; the cache holds at most two assets.
    const b = photo({ Filename: 'b.JPG' });
    const c = photo({ Filename: 'c.JPG' });
    const pb = loader.load(b);
    f.answer('');
    expect(await pb).toBe('');
    const pc = loader.load(c);
    f.answer('c');
    await pc;
    expect(loader.cached(a)).toBeUndefined();
    expect(dropped).toEqual(['DCIM/100APPLE/a.JPG']);
    expect(loader.cached(b)).toBe('');
    void loader.load(a);
    expect(f.asked).toEqual(['a.JPG', 'b.JPG', 'c.JPG', 'a.JPG']);
  });

  it('keeps a clip only when there is one and drops a failed one', async () => {
    const f = gatedFetch();
    const clips = new LiveClips(f.fetch);
    const p = photo({ IsLive: true, LivePlayable: true });
    const empty = clips.ask(p);
    f.answer('');
    expect(await empty).toBe('');
    const again = clips.ask(p);
    f.answer('data:video/quicktime;base64,AA==');
    expect(await again).toBe('data:video/quicktime;base64,AA==');
    expect(await clips.ask(p)).toBe('data:video/quicktime;base64,AA==');
    expect(f.asked.length).toBe(2);
    clips.drop(p);
    expect(clips.clip(p)).toBe('');
    void clips.ask(p);
    expect(f.asked.length).toBe(3);
  });

  it('reports an answer that a newer request overtook as stale', async () => {
    const latest = new LatestOnly<string>();
    let releaseFirst: (v: string) => void = () => undefined;
    const first = latest.run(() => new Promise((r) => (releaseFirst = r)));
    const second = latest.run(async () => 'second');
    releaseFirst('first');
    expect(await first).toBeNull();
    expect(await second).toBe('second');
    const third = latest.run(async () => 'third');
    latest.cancel();
    expect(await third).toBeNull();
  });
});
