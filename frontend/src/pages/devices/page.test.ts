// @vitest-environment jsdom
// The devices page: the sheet loads when the tab opens; an answer for a
// device that is no longer selected is dropped; a failure offers a retry.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import ElementPlus, { ElTabs } from 'element-plus';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { useDeviceStore } from '../../stores/device';
import { fail, ok, useTestBackend, waitFor } from '../../testing/backend';
import DevicesPage from './DevicesPage.vue';
import type { DeviceListEntry } from '../../bridge/replies';

const be = useTestBackend();
beforeEach(() => {
  be.handlers.set(Method.LogEvent, () => ok());
  i18n.global.locale.value = 'en-US';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const entry = (id: number, serial: string): DeviceListEntry => ({
  DeviceID: id,
  Properties: { ConnectionType: 'USB', SerialNumber: serial, DeviceName: serial },
});

async function mountPage() {
  const pinia = createPinia();
  setActivePinia(pinia);
  const w = mount(DevicesPage, { global: { plugins: [pinia, i18n, ElementPlus] }, attachTo: document.body });
  await flushPromises();
  return w;
}

describe('devices page', () => {
  it('shows the empty state without a device', async () => {
    const w = await mountPage();
    expect(w.find('[data-test=empty-state]').exists()).toBe(true);
    w.unmount();
  });

  it('drops a sheet that arrives after the device changed', async () => {
    let release: () => void = () => undefined;
    be.handlers.set(Method.DeviceInfo, async () => {
      await new Promise<void>((r) => (release = r));
      return ok({ DeviceName: 'Old one', ProductVersion: '16.1' });
    });
    const w = await mountPage();
    const d = useDeviceStore();
    d.active = entry(1, 'A');
    await flushPromises();
    w.findComponent(ElTabs).vm.$emit('tab-change', 'DEVICE_INFO');
    await waitFor(() => be.calls.some((c) => c.id === Method.DeviceInfo));
    d.active = entry(2, 'B');
    await flushPromises();
    release();
    await new Promise((r) => setTimeout(r, 80));
    await flushPromises();
    expect(d.info).toBeNull();
    expect(be.calls.filter((c) => c.args.length === 2 && c.args[0] === 'tab')[0].args).toEqual(['tab', 'INFO']);
    w.unmount();
  });

  it('a failed load offers the retry button, and a retry shows the cards', async () => {
    be.handlers.set(Method.DeviceInfo, () => fail('The device is disconnected', 'device not found'));
    const w = await mountPage();
    const d = useDeviceStore();
    d.active = entry(1, 'A');
    await flushPromises();
    w.findComponent(ElTabs).vm.$emit('tab-change', 'DEVICE_INFO');
    await waitFor(() => w.find('[data-test=info-failed]').exists());
    be.handlers.set(Method.DeviceInfo, () => ok({ DeviceName: 'Phone', ProductVersion: '17.2' }));
    await w.find('[data-test=info-failed] button').trigger('click');
    await waitFor(() => w.find('[data-test=card-device]').exists());
    expect(d.majorVersion).toBe(17);
    expect(w.find('[data-test=card-device]').text()).toContain('Phone');
    w.unmount();
  });
});
