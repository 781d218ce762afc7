// @vitest-environment jsdom
// The calls the frame makes when it is mounted, against a real HTTP back end.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import ElementPlus from 'element-plus';
import { createMemoryHistory, createRouter } from 'vue-router';
import { configureBridge } from '../bridge/call';
import { Method } from '../bridge/methods';
import { i18n } from '../locales';
import { LANGUAGE_KEY, useAppStore } from '../stores/app';
import { useSettingsStore } from '../stores/settings';
import { fail, ok, startBackend, waitFor, type TestBackend } from '../testing/backend';
import MainLayout from './MainLayout.vue';

let be: TestBackend;

beforeAll(async () => {
  be = await startBackend();
  configureBridge({ baseUrl: be.url, failedText: () => 'CALL_FAILED' });
});
afterAll(() => be.close());

beforeEach(() => {
  be.calls.length = 0;
  be.handlers.clear();
  localStorage.clear();
  i18n.global.locale.value = 'en-US';
  for (const id of [Method.SetLanguage, Method.StartDeviceListener, Method.LogEvent]) be.handlers.set(id, () => ok());
  be.handlers.set(Method.GetVersionInfo, () => ok({ currentVersion: 20261026, loaded: false, notes: '', notesEn: '' }));
  be.handlers.set(Method.GetConfigDataPath, () => ok('/home/u/tobrin'));
  be.handlers.set(Method.GetGeocodeKeys, () => ok({ geocodePrimaryKey: '', geocodeFallbackKey: '' }));
  be.handlers.set(Method.ListDevices, () => ok({ DeviceList: [] }));
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

async function mountLayout() {
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/', component: MainLayout, children: [{ path: '', component: { template: '<p>page</p>' } }] }],
  });
  await router.push('/');
  const wrapper = mount({ template: '<router-view />' }, { global: { plugins: [pinia, i18n, router, ElementPlus] }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const calledIds = () => be.calls.map((c) => c.id);

describe('main layout start-up', () => {
  it('with a complete configuration: language, version, config check, driver check, device list, listener', async () => {
    localStorage.setItem(LANGUAGE_KEY, 'zh-CN');
    be.handlers.set(Method.CheckConfig, () => ok());
    be.handlers.set(Method.CheckDirve, () => ok());
    const w = await mountLayout();
    await waitFor(() => calledIds().includes(Method.ListDevices) && useAppStore().version !== null);
    await flushPromises();
    const ids = calledIds();
    expect(new Set(ids)).toEqual(
      new Set([Method.SetLanguage, Method.GetVersionInfo, Method.CheckConfig, Method.CheckDirve, Method.ListDevices, Method.StartDeviceListener]),
    );
    expect(be.calls.find((c) => c.id === Method.SetLanguage)!.args).toEqual(['zh-CN']);
    expect(ids.indexOf(Method.GetVersionInfo)).toBeGreaterThan(ids.indexOf(Method.SetLanguage));
    expect(ids.indexOf(Method.ListDevices)).toBeGreaterThan(ids.indexOf(Method.CheckDirve));
    expect(useSettingsStore().visible).toBe(false);
    expect(useAppStore().driverInstalling).toBe(false);
    expect(w.text()).toContain('当前版本：20261026');
    w.unmount();
  });

  it('an incomplete configuration opens the settings; a failing driver check marks the driver as installing', async () => {
    be.handlers.set(Method.CheckConfig, () => fail('Config file is incomplete.', 'config is incomplete'));
    be.handlers.set(Method.CheckDirve, () => fail('Failed to get device list', 'dial unix /var/run/usbmuxd: refused'));
    const w = await mountLayout();
    await waitFor(() => useSettingsStore().dataPath !== '' && useAppStore().driverInstalling);
    expect(useSettingsStore().visible).toBe(true);
    expect(useSettingsStore().dataPath).toBe('/home/u/tobrin');
    expect(useAppStore().driverInstalling).toBe(true);
    // the config failure text itself is not shown
    expect(document.body.textContent).not.toContain('Config file is incomplete.');
    w.unmount();
  });

  it('a refused language leaves the page language and skips the version call', async () => {
    localStorage.setItem(LANGUAGE_KEY, 'zh-CN');
    be.handlers.set(Method.SetLanguage, () => fail('bad', 'unsupported language'));
    be.handlers.set(Method.CheckConfig, () => ok());
    be.handlers.set(Method.CheckDirve, () => ok());
    const w = await mountLayout();
    await waitFor(() => calledIds().includes(Method.ListDevices) && calledIds().includes(Method.SetLanguage));
    await new Promise((r) => setTimeout(r, 200)); // the refused answer has been handled
    expect(calledIds()).not.toContain(Method.GetVersionInfo);
    expect(i18n.global.locale.value).toBe('en-US');
    w.unmount();
  });
});
