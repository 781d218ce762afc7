// The monitor session of the live monitor pages: start with the services
// of the charts on show, stop (the record is written), listener failures
// (each told once, in the place of its charts), the size limit, the
// session's screenshots and saving the record.
import { defineStore } from 'pinia';
import { ElLoading, ElMessage, ElMessageBox } from 'element-plus';
import { call } from '../bridge';
import { checkResult } from '../ui/result';
import { t } from '../locales';
import { formatSize } from '../pages/apps/size';
import { FailureTracker, SAVE_CONFIRM_BYTES, chartById, chartTitlesOf, pidsFor, servicesFor } from '../pages/monitor/charts';
import type { ScreenshotEntry } from '../bridge/replies';

export interface ListenerFailure {
  Service: string;
  Message: string;
}

let failures = new FailureTracker([]);
// Failures can arrive before the start's own answer does.
let starting = false;
let closeWhenStarted = false;

export const useMonitorStore = defineStore('monitor', {
  state: () => ({
    running: false,
    busy: false,
    recordDir: '',
    services: [] as string[],
    charts: [] as string[],
    recordPath: '',
    screenshots: [] as ScreenshotEntry[],
    limitReached: false,
    // The failure message of each started service whose listener failed.
    failures: {} as Record<string, string>,
  }),
  getters: {
    // The failure text in the place of each chart on show whose listener failed.
    chartFailures(state): Record<string, string> {
      const out: Record<string, string> = {};
      for (const id of state.charts) {
        const c = chartById(id);
        const reason = c && state.failures[c.service];
        if (c && reason !== undefined) out[id] = t('MONITOR_LISTENER_FAILED', { items: t(c.title), reason });
      }
      return out;
    },
    // Failures of services without a chart on show (the system listener
    // feeds none of the charts chosen), told once above the charts.
    otherFailures(state): string[] {
      return Object.entries(state.failures)
        .filter(([service]) => chartTitlesOf(service, state.charts).length === 0)
        .map(([service, reason]) => t('MONITOR_LISTENER_FAILED', { items: service, reason }));
    },
  },
  actions: {
    async start(charts: string[], chosen: number[]): Promise<boolean> {
      if (this.running || this.busy) return false;
      this.busy = true;
      const services = servicesFor(charts);
      failures = new FailureTracker(services);
      starting = true;
      closeWhenStarted = false;
      this.services = services;
      this.charts = [...charts];
      this.limitReached = false;
      this.failures = {};
      try {
        // The kinds as a list: recorded without a detail.
        void call('LogEvent', 'all-monitor-start', services);
        const res = await call('StartListeners', services, pidsFor(charts, chosen));
        if (!checkResult(res)) return false;
        this.recordDir = res.Data;
        this.recordPath = '';
        this.screenshots = [];
        this.running = true;
      } finally {
        starting = false;
        this.busy = false;
      }
      if (closeWhenStarted) await this.stop();
      return true;
    },

    async stop(): Promise<boolean> {
      if (!this.running || this.busy) return false;
      this.busy = true;
      try {
        void call('LogEvent', 'all-monitor', 'stop');
        const res = await call('CloseListeners', this.services, this.recordDir, this.charts);
        this.running = false;
        if (!checkResult(res)) return false;
        this.recordPath = res.Data;
        return true;
      } finally {
        this.busy = false;
      }
    },

    // "Monitor_listener_failed": kept for the service's charts to show; once
    // every started service failed, the session is closed.
    async listenerFailed(p: ListenerFailure): Promise<void> {
      if ((!this.running && !starting) || !failures.add(p.Service)) return;
      this.failures = { ...this.failures, [p.Service]: p.Message };
      if (!failures.allFailed) return;
      if (starting) closeWhenStarted = true;
      else await this.stop();
    },

    // "Monitor_size_limit": the back end stopped recording; the page closes
    // the session, says that the record is kept and offers to save it.
    async sizeLimit(): Promise<void> {
      if (!this.running) return;
      this.limitReached = true;
      if (!(await this.stop())) return;
      await ElMessageBox.alert(t('MONITOR_SIZE_LIMIT'), t('SAVE_RECORD_TITLE'), {
        confirmButtonText: t('MONITOR_SAVE'),
        type: 'warning',
        customClass: 'monitor-size-limit',
      }).then(
        () => this.save(),
        () => undefined,
      );
    },

    addScreenshot(e: ScreenshotEntry): void {
      if (!this.screenshots.some((s) => s.ImagePath === e.ImagePath)) this.screenshots.push(e);
    },

    // Save recording: the size first (asked about from 500 MiB on), then the
    // folder; a cancelled dialog does nothing.
    async save(): Promise<void> {
      void call('LogEvent', 'all-monitor', 'export');
      const size = await call('MonitorRecordSize');
      if (!checkResult(size)) return;
      if ((size.Data?.Bytes ?? 0) >= SAVE_CONFIRM_BYTES) {
        try {
          await ElMessageBox.confirm(
            t('SAVE_RECORD_CONFIRM', { size: formatSize(size.Data.Bytes), shots: size.Data.Screenshots }),
            t('SAVE_RECORD_TITLE'),
            { confirmButtonText: t('OK'), cancelButtonText: t('CANCEL'), type: 'warning', customClass: 'monitor-save-confirm' },
          );
        } catch {
          return;
        }
      }
      const dir = await call('OpenDirectoryDialog');
      if (!checkResult(dir) || !dir.Data) return;
      const loading = ElLoading.service({ text: t('MONITOR_EXPORTING') });
      try {
        const res = await call('ExportMonitorFile', dir.Data);
        if (checkResult(res)) ElMessage.success(t('MONITOR_SAVED'));
      } finally {
        loading.close();
      }
    },
  },
});
