// The attached-device list as far as the frame needs it: the main layout loads
// it at start and after attach/detach notices (debounced).
import { defineStore } from 'pinia';
import { call, type ApiResult } from '../bridge';

export interface DeviceListEntry {
  DeviceID: number;
  Properties: { ConnectionType?: string; SerialNumber?: string; DeviceName?: string; [k: string]: unknown };
  [k: string]: unknown;
}

export const LIST_DEBOUNCE_MS = 600;

let timer: ReturnType<typeof setTimeout> | null = null;

export const useDeviceStore = defineStore('device', {
  state: () => ({
    list: [] as DeviceListEntry[],
  }),
  actions: {
    async refreshList(): Promise<ApiResult<{ DeviceList?: DeviceListEntry[] }>> {
      const res = await call<{ DeviceList?: DeviceListEntry[] }>('ListDevices');
      if (res.Status === 0) this.list = Array.isArray(res.Data?.DeviceList) ? res.Data.DeviceList : [];
      return res;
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
