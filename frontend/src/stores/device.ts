// The attached-device list, the active (selected) device and its last
// information sheet. The main layout loads the list at start and after
// attach/detach notices (debounced); the devices page loads the sheet.
//
// The selection lives in the back end, one for every window: each window
// shows what the back end last announced (event_DeviceSelected), tells the
// back end with every call which device it shows, and picks a device by
// itself only as an automatic call, which never replaces a selection made
// elsewhere.
import { defineStore } from 'pinia';
import { call, callAutomatic, events, setShownDevice, type ApiResult } from '../bridge';
import { majorVersion } from '../pages/devices/sheet';
import { useLatest } from '../ui/latest';
import type { DeviceListEntry } from '../bridge/replies';

export const LIST_DEBOUNCE_MS = 600;

// The states the list gives, best first; a device that does not answer is
// never picked automatically.
const PICK_ORDER = ['ready', 'locked', 'untrusted'];

let timer: ReturnType<typeof setTimeout> | null = null;
const selectRequests = useLatest();
// Selection announcements received so far.
let announcements = 0;
// The listing with automatic selection under way, if any.
let selecting: Promise<unknown> | null = null;

const isEntry = (v: unknown): v is DeviceListEntry =>
  typeof v === 'object' && v !== null && typeof (v as DeviceListEntry).DeviceID === 'number' &&
  typeof (v as DeviceListEntry).Properties === 'object';

export const useDeviceStore = defineStore('device', {
  state: () => ({
    list: [] as DeviceListEntry[],
    active: null as DeviceListEntry | null,
    info: null as Record<string, unknown> | null,
    majorVersion: null as number | null,
    // A listing with automatic selection has ended (whatever its outcome).
    listed: false,
  }),
  actions: {
    setActive(entry: DeviceListEntry | null): void {
      this.active = entry;
      setShownDevice(entry?.Properties.SerialNumber ?? '');
    },

    // The list's own entry of a device (it carries its state and model), else undefined.
    listedEntry(entry: DeviceListEntry): DeviceListEntry | undefined {
      return this.list.find((e) => e.DeviceID === entry.DeviceID && e.Properties.SerialNumber === entry.Properties.SerialNumber);
    },

    // Follows the back end's announcements of the selection; returns the
    // unsubscribe function.
    followSelection(): () => void {
      setShownDevice(this.active?.Properties.SerialNumber ?? '');
      return events.on('event_DeviceSelected', (payload) => {
        announcements++;
        const entry = isEntry(payload) ? payload : null;
        const listed = entry && this.listedEntry(entry);
        this.setActive(listed || entry);
        if (entry && !listed) void this.refreshList(false);
      });
    },

    // With autoSelect, keeps or picks the active device as the list changed.
    async refreshList(autoSelect = true): Promise<ApiResult<{ DeviceList?: DeviceListEntry[] }>> {
      const run = (async () => {
        const res = await call('ListDevices');
        if (res.Status !== 0) return res;
        this.list = Array.isArray(res.Data?.DeviceList) ? res.Data.DeviceList : [];
        if (autoSelect) await this.autoSelect();
        return res;
      })();
      if (!autoSelect) return run;
      selecting = run;
      try {
        return await run;
      } finally {
        this.listed = true;
        if (selecting === run) selecting = null;
      }
    },

    // Resolves once the attached devices have been listed and one selected
    // (a listing is started when none has run yet).
    async whenListed(): Promise<void> {
      if (this.listed) return;
      await (selecting ?? this.refreshList());
    },

    async autoSelect(): Promise<void> {
      const usb = (serial?: string) =>
        this.list
          .filter((e) => e.Properties.ConnectionType === 'USB' && (serial === undefined || e.Properties.SerialNumber === serial))
          .filter((e) => serial !== undefined || PICK_ORDER.includes(e.Properties.DeviceState ?? 'ready'))
          .sort((a, b) => PICK_ORDER.indexOf(a.Properties.DeviceState ?? 'ready') - PICK_ORDER.indexOf(b.Properties.DeviceState ?? 'ready'))[0];
      const serial = this.active?.Properties.SerialNumber;
      if (this.active && this.list.some((e) => e.Properties.SerialNumber === serial)) {
        const same = this.list.find((e) => e.DeviceID === this.active!.DeviceID && e.Properties.SerialNumber === serial);
        if (same) {
          this.setActive(same);
          return;
        }
        const other = usb(serial);
        if (other) await this.select(other, true);
        else this.setActive(null);
        return;
      }
      const first = usb();
      if (first) await this.select(first, true);
      else this.setActive(null);
    },

    // Applies only the answer to the latest request, and only while no
    // announcement came in meanwhile (announcements are newer or as new).
    // An automatic pick stands back for a selection made elsewhere.
    async select(entry: DeviceListEntry, automatic = false): Promise<ApiResult<DeviceListEntry>> {
      const mine = selectRequests.begin();
      const heard = announcements;
      const res = automatic
        ? await callAutomatic('SelectDeviceById', entry.DeviceID)
        : await call('SelectDeviceById', entry.DeviceID);
      if (!mine() || heard !== announcements) return res;
      const chosen = res.Status === 0 && isEntry(res.Data) ? res.Data : null;
      this.setActive(chosen && (this.listedEntry(chosen) ?? chosen));
      return res;
    },

    setInfo(info: Record<string, unknown> | null): void {
      this.info = info;
      this.majorVersion = info ? majorVersion(info.ProductVersion) ?? null : null;
    },

    // Refreshes once the notices have paused for LIST_DEBOUNCE_MS.
    refreshSoon(done?: (res: ApiResult) => void): void {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void this.refreshList().then((r) => done?.(r));
      }, LIST_DEBOUNCE_MS);
    },
  },
});
