// @vitest-environment jsdom
// Which pages open without a selected device: the guard sends the others to
// the devices page with the no-device notice, and before the devices have
// first been listed it waits for that listing (and its selection).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router';
import { Method } from '../bridge/methods';
import { i18n } from '../locales';
import { useDeviceStore } from '../stores/device';
import { ok, useTestBackend, waitFor } from '../testing/backend';
import { guardDevicePages } from './index';
import { pages } from './routes';
import type { DeviceListEntry } from '../bridge/replies';

const be = useTestBackend();
beforeEach(() => {
  setActivePinia(createPinia());
  i18n.global.locale.value = 'en-US';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  document.body.innerHTML = '';
});

const usb: DeviceListEntry = { DeviceID: 3, Properties: { ConnectionType: 'USB', SerialNumber: 'S1', DeviceName: 'Phone' } };

// The real table's paths, meta and redirects; the pages themselves stubbed.
const page = { template: '<p />' };
const routes = pages.map((r) => ('component' in r && r.component ? ({ ...r, component: page } as RouteRecordRaw) : r));

async function land(path: string): Promise<string> {
  const r = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', children: routes, component: { template: '<router-view />' } }] });
  guardDevicePages(r);
  await r.push(path);
  return r.currentRoute.value.path;
}

describe('device page guard', () => {
  it.each([
    ['/device/crash-log', false, '/device/devices'],
    ['/device/data-analysis/battery', false, '/device/devices'],
    ['/device/data-analysis', false, '/device/devices'],
    ['/device/app-admin/user-app', false, '/device/devices'],
    ['/device/crash-log', true, '/device/crash-log'],
    ['/device/data-analysis', true, '/device/data-analysis/battery'],
    ['/device/devices', false, '/device/devices'],
    ['/device/backup-restore/viewer', false, '/device/backup-restore/viewer'],
  ])('%s with a device %s lands on %s', async (path, withDevice, expected) => {
    const devices = useDeviceStore();
    devices.listed = true;
    if (withDevice) devices.active = usb;
    expect(await land(path)).toBe(expected);
    expect(be.calls).toHaveLength(0);
  });

  it('says why it refused', async () => {
    useDeviceStore().listed = true;
    await land('/device/screenshot');
    await waitFor(() => !!document.querySelector('.el-message'));
    expect(document.querySelector('.el-message')!.textContent).toContain('No available devices detected. Please select a device!');
  });

  it.each([
    ['an attached device is selected first', [usb], '/device/crash-log'],
    ['no device is attached', [], '/device/devices'],
  ])('before the first listing it lists and selects: %s', async (_, list, expected) => {
    be.handlers.set(Method.ListDevices, () => ok({ DeviceList: list }));
    be.handlers.set(Method.SelectDeviceById, () => ok(usb));
    expect(await land('/device/crash-log')).toBe(expected);
    expect(be.calls.map((c) => c.id)).toEqual(list.length ? [Method.ListDevices, Method.SelectDeviceById] : [Method.ListDevices]);
    expect(useDeviceStore().listed).toBe(true);
  });
});
