// The attached-device list, the active (selected) device and its last
// information sheet. The main layout loads the list at start and after
// attach/detach notices (debounced); the devices page loads the sheet.
import { defineStore } from 'pinia';
import { call, type ApiResult } from '../bridge';
import { majorVersion } from '../pages/devices/sheet';

export interface DeviceListEntry {
  DeviceID: number;
  Properties: { ConnectionType?: string; SerialNumber?: string; DeviceName?: string; [k: string]: unknown };
  [k: string]: unknown;
}

export const LIST_DEBOUNCE_MS = 600;

let timer: ReturnType<typeof setTimeout> | null = null;
let selectRequest = 0;
// The listing with automatic selection under way, if any.
let selecting: Promise<unknown> | null = null;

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
    // With autoSelect, keeps or picks the active device as the list changed.
    async refreshList(autoSelect = true): Promise<ApiResult<{ DeviceList?: DeviceListEntry[] }>> {
      const run = (async () => {
        const res = await call<{ DeviceList?: DeviceListEntry[] }>('ListDevices');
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
        this.list.find((e) => e.Properties.ConnectionType === 'USB' && (serial === undefined || e.Properties.SerialNumber === serial));
      const serial = this.active?.Properties.SerialNumber;
      if (this.active && this.list.some((e) => e.Properties.SerialNumber === serial)) {
        const same = this.list.find((e) => e.DeviceID === this.active!.DeviceID && e.Properties.SerialNumber === serial);
        if (same) {
          this.active = same;
          return;
        }
        const other = usb(serial);
        if (other) await this.select(other);
        else this.active = null;
        return;
      }
      const first = usb();
      if (first) await this.select(first);
      else this.active = null;
    },

    // Applies only the answer to the latest request.
    async select(entry: DeviceListEntry): Promise<ApiResult<DeviceListEntry>> {
      const mine = ++selectRequest;
      const res = await call<DeviceListEntry>('SelectDeviceById', entry.DeviceID);
      if (mine !== selectRequest) return res;
      this.active = res.Status === 0 ? res.Data : null;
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
