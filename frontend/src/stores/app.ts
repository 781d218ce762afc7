// Interface language, version information, the driver-installation flag and
// whether a backup runs.
import { defineStore } from 'pinia';
import { call, type ApiResult } from '../bridge';
import { isLanguage, setLocale, type Language } from '../locales';
import { readSetting, writeSetting } from './persist';
import type { VersionInfo } from '../bridge/replies';

export const LANGUAGE_KEY = 'tobrin.language';
export const SKIPPED_VERSION_KEY = 'tobrin.skippedVersion';

export type UpdatePrompt = 'none' | 'force' | 'need';
export type UpdateCheck = 'offline' | 'up-to-date' | UpdatePrompt;

// The stored choice, else the browser's language.
export function initialLanguage(navigatorLanguage?: string): Language {
  const stored = readSetting(LANGUAGE_KEY);
  if (isLanguage(stored)) return stored;
  const nav = navigatorLanguage ?? (globalThis as { navigator?: Navigator }).navigator?.language ?? '';
  return nav.toLowerCase().startsWith('zh') ? 'zh-CN' : 'en-US';
}

export const useAppStore = defineStore('app', {
  state: () => ({
    language: 'en-US' as Language,
    version: null as VersionInfo | null,
    driverInstalling: false,
    // Set by the backup pages while a backup runs; an update asks first.
    backupRunning: false,
    // Update notices closed during this run are not shown again.
    noticeClosed: false,
  }),
  getters: {
    notice(state): string {
      const v = state.version;
      if (!v) return '';
      return (state.language === 'zh-CN' ? v.notes : v.notesEn).trim();
    },
  },
  actions: {
    // Makes `lang` the language of the back end and the page, keeps it for the
    // next start and reloads the version information. Unchanged on failure.
    async applyLanguage(lang: Language): Promise<ApiResult> {
      const res = await call('SetLanguage', lang);
      if (res.Status !== 0) return res;
      this.language = lang;
      setLocale(lang);
      writeSetting(LANGUAGE_KEY, lang);
      await this.loadVersion();
      return res;
    },

    async loadVersion(): Promise<ApiResult<VersionInfo>> {
      const res = await call('GetVersionInfo');
      if (res.Status === 0 && res.Data) this.version = res.Data;
      return res;
    },

    // What the start-up version information asks to announce.
    updatePrompt(given?: VersionInfo | null): UpdatePrompt {
      const info = given === undefined ? this.version : given;
      if (!info || !info.loaded) return 'none';
      if (info.forceUpdate) return 'force';
      if (!info.needUpdate) return 'none';
      if (this.noticeClosed || readSetting(SKIPPED_VERSION_KEY) === info.latest) return 'none';
      return 'need';
    },

    skipVersion(version: string): void {
      writeSetting(SKIPPED_VERSION_KEY, version);
      this.noticeClosed = true;
    },

    // The version label's explicit check: asks the server now.
    async checkUpdate(): Promise<UpdateCheck> {
      const res = await call('CheckUpdate');
      const info = res.Status === 0 ? res.Data : null;
      if (info) this.version = info;
      if (!info || !info.loaded || (!info.online && !info.needUpdate && !info.forceUpdate)) return 'offline';
      if (info.forceUpdate) return 'force';
      if (info.needUpdate) return 'need';
      return 'up-to-date';
    },
  },
});
