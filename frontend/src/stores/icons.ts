// App icons for every page that shows apps. Requests are gathered for 16 ms
// and sent in calls of at most 60 identifiers (those asked with a refresh
// in separate calls after the others). Identifiers the back end names as
// pending wait for an "appIconUpdate" that lists them as done, at most 25 s;
// "hot" updates replace icons already known. A change of the active device
// empties the store, and answers to earlier calls are then ignored. A URL
// that 3 or more apps share is the device's generic image and is not shown,
// nor is one whose image the browser could not load.
import { ref } from 'vue';
import { call, events, type ApiResult } from '../bridge';
import { useLatest } from '../ui/latest';
import type { IconsReply } from '../bridge/replies';

export const ICON_BATCH_DELAY_MS = 16;
export const ICON_BATCH_SIZE = 60;
export const ICON_PENDING_LIMIT_MS = 25_000;
export const ICON_SHARED_LIMIT = 3;

interface IconUpdate {
  icons?: Record<string, string> | null;
  done?: string[] | null;
  hot?: boolean;
}

export interface IconStoreDeps {
  getAppIcons: (ids: string[], force: boolean) => Promise<ApiResult<IconsReply>>;
  onUpdate: (handler: (payload: unknown) => void) => () => void;
}

// Identifiers that are no bundle identifiers are never asked for.
export function requestable(id: string): boolean {
  return id.includes('.') && !/\s/.test(id) && !/^Unspecified_\d+$/.test(id);
}

export class IconStore {
  // id -> URL, or null when the app has no icon (asked and not found).
  readonly urls = ref<Record<string, string | null>>({});
  // URLs the browser could not load.
  private readonly broken = ref(new Set<string>());
  private queued = new Map<string, boolean>(); // id -> force
  private timer: ReturnType<typeof setTimeout> | null = null;
  private waiting = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly devices = useLatest();
  private serial: string | undefined;
  private stop: () => void;

  constructor(private deps: IconStoreDeps) {
    this.stop = deps.onUpdate((p) => this.update((p ?? {}) as IconUpdate));
  }

  dispose(): void {
    this.stop();
    this.clear();
  }

  // The active device's serial number; another one empties the store.
  setDevice(serial: string | undefined): void {
    if (serial === this.serial) return;
    this.serial = serial;
    this.clear();
  }

  request(ids: string[], refresh = false): void {
    for (const id of ids) {
      if (!requestable(id)) continue;
      if (!refresh && (id in this.urls.value || this.waiting.has(id))) continue;
      this.queued.set(id, refresh || this.queued.get(id) === true);
    }
    if (this.queued.size > 0 && this.timer === null) this.timer = setTimeout(() => void this.flush(), ICON_BATCH_DELAY_MS);
  }

  // The URL to show, or undefined (unknown, no icon, a generic image, or an
  // image that does not load).
  icon(id: string): string | undefined {
    const url = this.urls.value[id];
    if (!url || this.broken.value.has(url)) return undefined;
    let sharing = 0;
    for (const other of Object.values(this.urls.value)) if (other === url) sharing++;
    return sharing >= ICON_SHARED_LIMIT ? undefined : url;
  }

  // An image that did not load: every app with that URL shows none.
  failed(url: string): void {
    if (!this.broken.value.has(url)) this.broken.value = new Set([...this.broken.value, url]);
  }

  private clear(): void {
    this.devices.drop();
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    for (const t of this.waiting.values()) clearTimeout(t);
    this.waiting.clear();
    this.queued.clear();
    this.urls.value = {};
  }

  private async flush(): Promise<void> {
    this.timer = null;
    const plain: string[] = [];
    const forced: string[] = [];
    for (const [id, force] of this.queued) (force ? forced : plain).push(id);
    this.queued.clear();
    const mine = this.devices.current();
    for (const [list, force] of [[plain, false], [forced, true]] as const) {
      for (let at = 0; at < list.length; at += ICON_BATCH_SIZE) {
        const batch = list.slice(at, at + ICON_BATCH_SIZE);
        const res = await this.deps.getAppIcons(batch, force);
        if (!mine()) return; // another device by now
        this.answer(batch, res);
      }
    }
  }

  private answer(batch: string[], res: ApiResult<IconsReply>): void {
    const icons = (res.Status === 0 && res.Data?.icons) || {};
    const pending = new Set((res.Status === 0 && res.Data?.pending) || []);
    const next = { ...this.urls.value };
    for (const id of batch) {
      if (icons[id]) next[id] = icons[id];
      else if (pending.has(id)) this.wait(id);
      else next[id] = null;
    }
    this.urls.value = next;
  }

  private wait(id: string): void {
    const old = this.waiting.get(id);
    if (old !== undefined) clearTimeout(old);
    this.waiting.set(
      id,
      setTimeout(() => {
        this.waiting.delete(id);
        this.urls.value = { ...this.urls.value, [id]: null };
      }, ICON_PENDING_LIMIT_MS),
    );
  }

  private update(u: IconUpdate): void {
    const icons = u.icons ?? {};
    const next = { ...this.urls.value };
    if (u.hot) {
      // A hot URL may be the same file written anew: it gets another try.
      const retried = new Set(this.broken.value);
      for (const [id, url] of Object.entries(icons)) {
        if (!(id in next)) continue;
        next[id] = url;
        retried.delete(url);
      }
      if (retried.size !== this.broken.value.size) this.broken.value = retried;
    }
    for (const id of u.done ?? []) {
      const t = this.waiting.get(id);
      if (t === undefined) continue; // not asked by this store, or asked before the device changed
      clearTimeout(t);
      this.waiting.delete(id);
      next[id] = icons[id] || null;
    }
    this.urls.value = next;
  }
}

export const iconStore = new IconStore({
  getAppIcons: (ids, force) => call('GetAppIcons', ids, force),
  onUpdate: (handler) => events.on('appIconUpdate', handler),
});
