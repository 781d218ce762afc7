// @vitest-environment jsdom
// Which pages open without a selected device: the guard sends the others to
// the devices page with the no-device notice.
import { afterEach, describe, expect, it } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, createRouter } from 'vue-router';
import { i18n } from '../locales';
import { useDeviceStore } from '../stores/device';
import { waitFor } from '../testing/backend';
import { guardDevicePages } from './index';
import { pages } from './routes';

afterEach(() => {
  document.body.innerHTML = '';
});

async function land(path: string, withDevice: boolean): Promise<string> {
  setActivePinia(createPinia());
  i18n.global.locale.value = 'en-US';
  if (withDevice) useDeviceStore().active = { DeviceID: 3, Properties: { ConnectionType: 'USB', SerialNumber: 'S1' } };
  const r = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', children: pages, component: { template: '<router-view />' } }] });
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
    expect(await land(path, withDevice)).toBe(expected);
  });

  it('says why it refused', async () => {
    await land('/device/screenshot', false);
    await waitFor(() => !!document.querySelector('.el-message'));
    expect(document.querySelector('.el-message')!.textContent).toContain('No available devices detected. Please select a device!');
  });
});
