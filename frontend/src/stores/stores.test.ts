import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { configureBridge } from '../bridge/call';
import { Method } from '../bridge/methods';
import { i18n } from '../locales';
import { fail, ok, startBackend, waitFor, MemoryStorage, type TestBackend } from '../testing/backend';
import { LANGUAGE_KEY, SKIPPED_VERSION_KEY, initialLanguage, useAppStore } from './app';
import { useSettingsStore } from './settings';
import { LIST_DEBOUNCE_MS, useDeviceStore } from './device';
import type { VersionInfo } from '../bridge/replies';

let be: TestBackend;
let storage: MemoryStorage;

const version = (over: Partial<VersionInfo> = {}): VersionInfo => ({
  currentVersion: 20261026, latest: '', min: '', url: '', notes: '', notesEn: '', pkgUrl: '',
  canSelfUpdate: false, needUpdate: false, forceUpdate: false, stale: false, loaded: true, online: false,
  ...over,
});

beforeAll(async () => {
  be = await startBackend();
  configureBridge({ baseUrl: be.url, failedText: () => 'CALL_FAILED' });
});
afterAll(() => be.close());
beforeEach(() => {
  setActivePinia(createPinia());
  storage = new MemoryStorage();
  (globalThis as { localStorage?: Storage }).localStorage = storage;
  be.calls.length = 0;
  be.handlers.clear();
  be.handlers.set(Method.SetLanguage, ([lang]) =>
    lang === 'en-US' || lang === 'zh-CN' ? ok() : fail('Unsupported language', `unsupported language ${lang}`),
  );
  be.handlers.set(Method.GetVersionInfo, () => ok(version({ notes: ' 通知 ', notesEn: ' Notice ' })));
  i18n.global.locale.value = 'en-US';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const ids = () => be.calls.map((c) => c.id);

describe('initialLanguage', () => {
  it.each([
    ['stored zh-CN wins over the browser', 'zh-CN', 'en-GB', 'zh-CN'],
    ['stored en-US wins over the browser', 'en-US', 'zh-TW', 'en-US'],
    ['nothing stored, browser zh-TW', null, 'zh-TW', 'zh-CN'],
    ['nothing stored, browser ZH', null, 'ZH', 'zh-CN'],
    ['invalid stored value, browser fr', 'zh', 'fr-FR', 'en-US'],
  ] as const)('%s', (_, stored, nav, want) => {
    if (stored) storage.setItem(LANGUAGE_KEY, stored);
    expect(initialLanguage(nav)).toBe(want);
  });
});

describe('app store', () => {
  it('applies a language: back end first, then page locale, storage and version', async () => {
    const app = useAppStore();
    const res = await app.applyLanguage('zh-CN');
    expect(res.Status).toBe(0);
    expect(be.calls).toEqual([{ id: Method.SetLanguage, args: ['zh-CN'] }, { id: Method.GetVersionInfo, args: [] }]);
    expect(app.language).toBe('zh-CN');
    expect(i18n.global.locale.value).toBe('zh-CN');
    expect(storage.getItem(LANGUAGE_KEY)).toBe('zh-CN');
    expect(app.notice).toBe('通知');
  });

  it('changes nothing when the back end refuses the language', async () => {
    const app = useAppStore();
    const res = await app.applyLanguage('xx' as never);
    expect(res).toMatchObject({ Status: 1, Data: 'Unsupported language' });
    expect(ids()).toEqual([Method.SetLanguage]);
    expect(app.language).toBe('en-US');
    expect(i18n.global.locale.value).toBe('en-US');
    expect(storage.getItem(LANGUAGE_KEY)).toBeNull();
  });

  it('changes nothing when the call itself fails', async () => {
    be.handlers.set(Method.SetLanguage, () => ({ status: 500, body: 'boom' }));
    const app = useAppStore();
    expect(await app.applyLanguage('zh-CN')).toMatchObject({ Status: 1, Data: 'CALL_FAILED', Error: 'boom' });
    expect(app.language).toBe('en-US');
    expect(storage.getItem(LANGUAGE_KEY)).toBeNull();
  });

  it('decides the start-up update prompt', () => {
    const app = useAppStore();
    expect(app.updatePrompt(null)).toBe('none');
    expect(app.updatePrompt(version({ loaded: false, forceUpdate: true }))).toBe('none');
    expect(app.updatePrompt(version({ forceUpdate: true, needUpdate: true }))).toBe('force');
    expect(app.updatePrompt(version({ needUpdate: true, latest: '20261027' }))).toBe('need');
    app.skipVersion('20261027');
    expect(storage.getItem(SKIPPED_VERSION_KEY)).toBe('20261027');
    expect(app.updatePrompt(version({ needUpdate: true, latest: '20261027' }))).toBe('none');
    // a skipped version does not hide a required update
    expect(app.updatePrompt(version({ forceUpdate: true, latest: '20261027' }))).toBe('force');
  });

  it('a notice closed in this run is not shown again, a newer version after restart is', () => {
    const app = useAppStore();
    app.noticeClosed = true;
    expect(app.updatePrompt(version({ needUpdate: true, latest: '20261030' }))).toBe('none');
    setActivePinia(createPinia());
    expect(useAppStore().updatePrompt(version({ needUpdate: true, latest: '20261030' }))).toBe('need');
  });

  it.each([
    ['not loaded', version({ loaded: false }), 'offline'],
    ['loaded but offline and nothing new', version({ online: false }), 'offline'],
    ['online, nothing new', version({ online: true }), 'up-to-date'],
    ['offline but cached config says update', version({ needUpdate: true, latest: '2' }), 'need'],
    ['required', version({ online: true, forceUpdate: true }), 'force'],
  ] as const)('checkUpdate: %s', async (_, info, want) => {
    be.handlers.set(Method.CheckUpdate, () => ok(info));
    expect(await useAppStore().checkUpdate()).toBe(want);
  });

  it('checkUpdate reports offline when the call fails', async () => {
    be.handlers.set(Method.CheckUpdate, () => ({ status: 500, body: 'x' }));
    expect(await useAppStore().checkUpdate()).toBe('offline');
  });
});

describe('settings store', () => {
  beforeEach(() => {
    be.handlers.set(Method.GetConfigDataPath, () => ok('/home/u/tobrin'));
    be.handlers.set(Method.SetConfig, () => ok());
    be.handlers.set(Method.GetGeocodeKeys, () => ok({ geocodePrimaryKey: 'pk-1', geocodeFallbackKey: '' }));
    be.handlers.set(Method.SetGeocodeKeys, () => ok());
  });

  it('open shows the data path, the map keys and the current language', async () => {
    const app = useAppStore();
    await app.applyLanguage('zh-CN');
    const s = useSettingsStore();
    expect((await s.open()).Status).toBe(0);
    expect(s.visible).toBe(true);
    expect(s.dataPath).toBe('/home/u/tobrin');
    expect([s.geocodePrimaryKey, s.geocodeFallbackKey]).toEqual(['pk-1', '']);
    expect(s.language).toBe('zh-CN');
  });

  it('a failed key load is reported and leaves the fields empty', async () => {
    be.handlers.set(Method.GetGeocodeKeys, () => fail('The operation failed', 'config: no configuration is loaded'));
    const s = useSettingsStore();
    expect(await s.open()).toMatchObject({ Status: 1, Error: 'config: no configuration is loaded' });
    expect(s.dataPath).toBe('/home/u/tobrin');
    expect([s.geocodePrimaryKey, s.geocodeFallbackKey]).toEqual(['', '']);
  });

  it.each([
    ['a chosen folder replaces the path', ok('/mnt/big/tobrin'), '/mnt/big/tobrin'],
    ['a cancelled dialog keeps it', ok(''), '/home/u/tobrin'],
    ['a failed dialog keeps it', fail('Dialog failed', 'no display'), '/home/u/tobrin'],
  ] as const)('chooseDataPath: %s', async (_, answer, want) => {
    be.handlers.set(Method.OpenDirectoryDialog, () => answer);
    const s = useSettingsStore();
    await s.open();
    await s.chooseDataPath();
    expect(s.dataPath).toBe(want);
  });

  it.each([
    ['a chosen folder is stored', ok('/mnt/backups'), [Method.OpenDirectoryDialog, Method.SettingBackupPath], 0],
    ['a cancelled dialog stores nothing', ok(''), [Method.OpenDirectoryDialog], null],
    ['a failed dialog stores nothing and is reported', fail('Dialog failed', 'no display'), [Method.OpenDirectoryDialog], 1],
  ] as const)('chooseBackupPath: %s', async (_, answer, wantIds, wantStatus) => {
    be.handlers.set(Method.OpenDirectoryDialog, () => answer);
    be.handlers.set(Method.SettingBackupPath, ([p]) => ok(p));
    const res = await useSettingsStore().chooseBackupPath();
    expect(ids()).toEqual(wantIds);
    expect(res === null ? null : res.Status).toBe(wantStatus);
    if (wantStatus === 0) expect(be.calls[1].args).toEqual(['/mnt/backups']);
  });

  it('save stores the shown path and map keys and closes; no language call when unchanged', async () => {
    const s = useSettingsStore();
    await s.open();
    s.dataPath = '/mnt/big/tobrin';
    s.geocodeFallbackKey = 'fk-2';
    be.calls.length = 0;
    expect((await s.save()).Status).toBe(0);
    expect(be.calls).toEqual([
      { id: Method.SetConfig, args: ['/mnt/big/tobrin'] },
      { id: Method.SetGeocodeKeys, args: ['pk-1', 'fk-2'] },
    ]);
    expect(s.visible).toBe(false);
  });

  it('a failed key save keeps the dialog open', async () => {
    be.handlers.set(Method.SetGeocodeKeys, () => fail('Could not write the settings', 'write config.yaml: read-only'));
    const s = useSettingsStore();
    await s.open();
    expect(await s.save()).toMatchObject({ Status: 1, Data: 'Could not write the settings' });
    expect(s.visible).toBe(true);
  });

  it('save applies a changed language after the path', async () => {
    const s = useSettingsStore();
    await s.open();
    s.language = 'zh-CN';
    be.calls.length = 0;
    await s.save();
    expect(ids()).toEqual([Method.SetConfig, Method.SetGeocodeKeys, Method.SetLanguage, Method.GetVersionInfo]);
    expect(useAppStore().language).toBe('zh-CN');
  });

  it('a failed save keeps the dialog open and the language unchanged', async () => {
    be.handlers.set(Method.SetConfig, () => fail('Could not write the settings', 'write config.yaml: read-only'));
    const s = useSettingsStore();
    await s.open();
    s.language = 'zh-CN';
    const res = await s.save();
    expect(res).toMatchObject({ Status: 1, Data: 'Could not write the settings' });
    expect(s.visible).toBe(true);
    expect(useAppStore().language).toBe('en-US');
    expect(ids()).not.toContain(Method.SetLanguage);
  });
});

describe('device store', () => {
  it('refreshSoon calls ListDevices once after the notices pause', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      be.handlers.set(Method.ListDevices, () => ok({ DeviceList: [{ DeviceID: 3, Properties: { DeviceName: 'P' } }] }));
      const d = useDeviceStore();
      let done = 0;
      d.refreshSoon(() => done++);
      vi.advanceTimersByTime(LIST_DEBOUNCE_MS - 100);
      d.refreshSoon(() => done++);
      vi.advanceTimersByTime(LIST_DEBOUNCE_MS - 100);
      expect(ids()).toEqual([]);
      vi.advanceTimersByTime(200);
      vi.useRealTimers();
      await waitFor(() => done === 1);
      await new Promise((r) => setTimeout(r, 50));
      expect(ids()).toEqual([Method.ListDevices]);
      expect(done).toBe(1);
      expect(d.list.map((e) => e.DeviceID)).toEqual([3]);
    } finally {
      vi.useRealTimers();
    }
  });
});
