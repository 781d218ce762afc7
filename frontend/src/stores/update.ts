// The in-place update: the notice that offers it, the dialog's state while
// StartUpdate runs, fed by the back end's updateProgress events, and what
// follows its answer.
import { defineStore } from 'pinia';
import { ElMessageBox } from 'element-plus';
import { call, events } from '../bridge';
import { t } from '../locales';
import { useAppStore } from './app';
import type { VersionInfo } from '../bridge/replies';

export const UPDATE_PHASES = ['downloading', 'verifying', 'installing', 'restarting'] as const;
export type UpdatePhase = (typeof UPDATE_PHASES)[number];
export type NoticeChoice = 'update' | 'later' | 'skip';
const isPhase = (v: unknown): v is UpdatePhase => typeof v === 'string' && (UPDATE_PHASES as readonly string[]).includes(v);

// Where the user downloads the program by hand when the configuration names no page.
export const DOWNLOAD_SITE = 'https://tobrin.app/download';

export function openDownloadPage(url: string): void {
  window.open(url || DOWNLOAD_SITE, '_blank', 'noopener');
}

const text = (v: unknown): string => (typeof v === 'string' ? v : v === null || v === undefined ? '' : JSON.stringify(v));

export const useUpdateStore = defineStore('update', {
  state: () => ({
    visible: false,
    phase: 'downloading' as UpdatePhase,
    percent: 0,
    // The available update the notice offers, while it is shown.
    notice: null as VersionInfo | null,
  }),
  actions: {
    offer(info: VersionInfo): void {
      this.notice = info;
    },

    // Skip this version, later (this run), or update now.
    async answer(choice: NoticeChoice): Promise<void> {
      const info = this.notice;
      if (!info) return;
      this.notice = null;
      const app = useAppStore();
      if (choice === 'skip') app.skipVersion(info.latest);
      else if (choice === 'later') app.noticeClosed = true;
      else await this.start(info);
    },

    // Runs the update the version information offers: in place when this
    // installation can update itself, else on the download page (after
    // saying why, when the back end says it).
    async start(info: VersionInfo): Promise<void> {
      if (!info.canSelfUpdate) {
        const note = typeof info.selfUpdateNote === 'string' ? info.selfUpdateNote : '';
        if (!note) {
          openDownloadPage(info.url);
          return;
        }
        await ElMessageBox.confirm(note, t('UPDATE_AVAILABLE_TITLE'), {
          type: 'info',
          confirmButtonText: t('TEXT_GO_OFFICIAL'),
          cancelButtonText: t('TEXT_LATER_CHECK'),
          customClass: 'tobrin-update-manual',
        }).then(
          () => openDownloadPage(info.url),
          () => undefined,
        );
        return;
      }
      const app = useAppStore();
      if (app.backupRunning) {
        const go = await ElMessageBox.confirm(t('UPDATE_BACKUP_RUNNING_TIP'), t('UPDATE_DIALOG_TITLE'), {
          type: 'warning',
          confirmButtonText: t('UPDATE_ANYWAY'),
          cancelButtonText: t('CANCEL'),
        }).then(
          () => true,
          () => false,
        );
        if (!go) return;
        await call('CancelActiveBackup');
        app.backupRunning = false;
      }
      this.visible = true;
      this.phase = 'downloading';
      this.percent = 0;
      const stop = events.on('updateProgress', (p) => this.progress(p));
      const res = await call('StartUpdate');
      // Success: the program is about to quit; the dialog stays as it is.
      if (res.Status === 0) return;
      stop();
      this.visible = false;
      const message = text(res.Data) || res.Error || t('UPDATE_FAILED');
      await ElMessageBox.confirm(message, t('UPDATE_FAILED_TITLE'), {
        type: 'error',
        confirmButtonText: t('TEXT_GO_OFFICIAL'),
        cancelButtonText: t('TEXT_LATER_CHECK'),
        customClass: 'tobrin-update-failed',
      }).then(
        () => openDownloadPage(info.url),
        () => undefined,
      );
    },

    progress(payload: unknown): void {
      const { phase, percent } = (payload ?? {}) as { phase?: unknown; percent?: unknown };
      if (!isPhase(phase)) return;
      this.phase = phase;
      if (typeof percent === 'number') this.percent = Math.max(0, Math.min(100, Math.round(percent)));
    },
  },
});
