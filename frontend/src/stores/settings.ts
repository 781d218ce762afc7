// The settings dialog: data path, interface language and the map service
// keys of locating by address.
import { defineStore } from 'pinia';
import { call, type ApiResult } from '../bridge';
import type { Language } from '../locales';
import { useAppStore } from './app';

export const useSettingsStore = defineStore('settings', {
  state: () => ({
    visible: false,
    dataPath: '',
    language: 'en-US' as Language,
    geocodePrimaryKey: '',
    geocodeFallbackKey: '',
    busy: false,
  }),
  actions: {
    // Opens the dialog and loads the data path (the configured one, or the
    // proposed default) and the map keys. Returns the first failed load, else
    // the data path's, for the page's result check.
    async open(): Promise<ApiResult> {
      const app = useAppStore();
      this.language = app.language;
      this.visible = true;
      const res = await call('GetConfigDataPath');
      if (res.Status === 0 && typeof res.Data === 'string') this.dataPath = res.Data;
      const keys = await call('GetGeocodeKeys');
      if (keys.Status === 0 && keys.Data) {
        this.geocodePrimaryKey = typeof keys.Data.geocodePrimaryKey === 'string' ? keys.Data.geocodePrimaryKey : '';
        this.geocodeFallbackKey = typeof keys.Data.geocodeFallbackKey === 'string' ? keys.Data.geocodeFallbackKey : '';
      }
      return res.Status !== 0 ? res : keys.Status !== 0 ? keys : res;
    },

    // Lets the user pick the data folder; a cancelled dialog changes nothing.
    async chooseDataPath(): Promise<ApiResult<string | null>> {
      const res = await call('OpenDirectoryDialog');
      if (res.Status === 0 && typeof res.Data === 'string' && res.Data !== '') this.dataPath = res.Data;
      return res;
    },

    // Lets the user pick the backup root and stores it (the backup dialogs'
    // flow). Resolves to null when the dialog was cancelled or failed before
    // anything was stored; the dialog's failure is returned as well.
    async chooseBackupPath(): Promise<ApiResult<string | null> | null> {
      const pick = await call('OpenDirectoryDialog');
      if (pick.Status !== 0) return pick;
      if (typeof pick.Data !== 'string' || pick.Data === '') return null;
      return call('SettingBackupPath', pick.Data);
    },

    // Stores the data path and the map keys; on failure the dialog stays
    // open. A changed language is applied after they are stored.
    async save(): Promise<ApiResult> {
      this.busy = true;
      try {
        const res = await call('SetConfig', this.dataPath);
        if (res.Status !== 0) return res;
        const keys = await call('SetGeocodeKeys', this.geocodePrimaryKey, this.geocodeFallbackKey);
        if (keys.Status !== 0) return keys;
        const app = useAppStore();
        if (this.language !== app.language) {
          const lang = await app.applyLanguage(this.language);
          if (lang.Status !== 0) return lang;
        }
        this.visible = false;
        return res;
      } finally {
        this.busy = false;
      }
    },

    close(): void {
      this.visible = false;
    },
  },
});
