// What the data-analysis pages share per selected device: the available
// dates, the chosen date, the date information, the archive context of the
// latest date asked for, and the one refresh of each device.
import { defineStore } from 'pinia';
import { call, type ApiResult } from '../../bridge';
import { checkResult } from '../../ui/result';
import { useDeviceStore } from '../../stores/device';
import { timeZoneOffsetMinutes } from '../devices/sheet';
import {
  SingleFlight,
  archiveContext,
  availableDates,
  dateInfoMap,
  pickDate,
  type ArchiveContext,
  type DateInfoRow,
} from './dates';
import type { Shutdown } from '../../bridge/replies';

const refreshes = new SingleFlight<ApiResult>();

export const useAnalysisStore = defineStore('analysis', {
  state: () => ({
    serial: '',
    dates: [] as string[],
    date: '',
    info: new Map<string, DateInfoRow>(),
    context: null as ArchiveContext | null,
    shutdowns: [] as Shutdown[],
  }),
  actions: {
    // A new device clears everything of the previous one.
    follow(serial: string) {
      if (serial === this.serial) return;
      this.$reset();
      this.serial = serial;
    },
    refreshing(): Promise<ApiResult> | undefined {
      return refreshes.wait(this.serial);
    },
    async loadDates(latest: boolean): Promise<void> {
      const serial = this.serial;
      const [dates, info] = await Promise.all([call('ListPLSQLDates'), call('ListPLSQLDateInfo')]);
      if (serial !== this.serial) return;
      if (info.Status === 0) this.info = dateInfoMap(info.Data);
      if (!checkResult(dates)) return;
      if (info.Status !== 0) checkResult(info);
      this.dates = availableDates(dates.Data);
      const next = pickDate(this.dates, this.date, latest);
      if (next !== this.date) this.context = null;
      this.date = next;
    },
    // The archive context of a date (kept for the latest date only).
    async contextFor(date: string): Promise<ArchiveContext> {
      if (this.context && this.context.date === date) return this.context;
      const [shut, tz] = await Promise.all([
        call('GetBatteryShutdownsFromFile', date),
        call('GetArchiveTimezone', date),
      ]);
      if (tz.Status !== 0) checkResult(tz);
      const shutdowns = shut.Status === 0 && Array.isArray(shut.Data) ? shut.Data : [];
      const zone = tz.Status === 0 ? tz.Data : null;
      const found = !!zone?.Found && typeof zone.OffsetSeconds === 'number';
      const ctx = archiveContext(date, zone, shutdowns, found ? 0 : await this.deviceOffsetMinutes());
      if (date === this.date) {
        this.context = ctx;
        this.shutdowns = shutdowns;
      }
      return ctx;
    },
    // The selected device's own offset (its information sheet), else the computer's.
    async deviceOffsetMinutes(): Promise<number> {
      const sheet = useDeviceStore().info;
      if (sheet && sheet.SerialNumber === this.serial) return timeZoneOffsetMinutes(sheet);
      const res = await call('DeviceInfo');
      const info = res.Status === 0 && res.Data && typeof res.Data === 'object' ? res.Data : null;
      return timeZoneOffsetMinutes(info);
    },
    // One sync per device; pages opened meanwhile wait for it.
    async refresh(): Promise<void> {
      const serial = this.serial;
      const res = await refreshes.run(serial, () => call('SyncPowerlogs'));
      if (serial !== this.serial || useDeviceStore().active?.Properties.SerialNumber !== serial) return;
      if (!checkResult(res)) return;
      this.context = null;
      await this.loadDates(true);
    },
  },
});
