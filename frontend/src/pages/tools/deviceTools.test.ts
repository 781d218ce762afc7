// @vitest-environment jsdom
// The device tools against a small back end: a change that worked says so,
// and the location dialog reopens at the position it last gave the device.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createPinia, setActivePinia } from 'pinia';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { useDeviceStore } from '../../stores/device';
import { MemoryStorage, ok, useTestBackend, waitFor } from '../../testing/backend';
import { resetAlertsForTesting } from '../../ui/alerts';
import DeviceTools from './DeviceTools.vue';
import { lastPosition, positionOfAnswer, rememberPosition } from './lastPosition';

const be = useTestBackend();
const device = (serial: string) => ({ DeviceID: 1, Properties: { SerialNumber: serial, ConnectionType: 'USB', DeviceName: 'Old Name' } });

beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  setActivePinia(createPinia());
  resetAlertsForTesting();
  document.body.innerHTML = '';
  vi.stubGlobal('localStorage', new MemoryStorage());
  document.cookie.split(';').forEach((c) => (document.cookie = `${c.split('=')[0].trim()}=; Max-Age=0; Path=/`));
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  for (const m of [Method.LogEvent, Method.WirelessSetting, Method.SetDeviceName, Method.SetLocation, Method.ListDevices])
    be.handlers.set(m, () => ok());
  be.handlers.set(Method.WirelessGetting, () => ok(false));
  be.handlers.set(Method.SelectDeviceById, () => ok(device('S1')));
  be.handlers.set(Method.Adddress2GPS, () => ok('116.3975,39.9087'));
});

const el = (sel: string) => document.querySelector(sel) as HTMLElement;
const notice = () => [...document.querySelectorAll('.el-message--success')].map((e) => e.textContent?.trim());
const visible = (sel: string) => {
  const e = document.querySelector(sel);
  return !!e && (e.closest('.el-overlay') as HTMLElement | null)?.style.display !== 'none';
};

async function mountTools(serial = 'S1') {
  const w = mount(DeviceTools, { global: { plugins: [i18n, ElementPlus] }, attachTo: document.body });
  useDeviceStore().active = device(serial);
  await flushPromises();
  return w;
}
// The message box on show (closed ones stay in the page, hidden).
const openBox = () =>
  [...document.querySelectorAll('.is-message-box')].find((o) => (o as HTMLElement).style.display !== 'none') as HTMLElement | undefined;
async function confirmBox() {
  await waitFor(() => !!openBox()?.querySelector('.el-button--primary'));
  (openBox()!.querySelector('.el-button--primary') as HTMLElement).click();
}
async function typeInto(sel: string, value: string) {
  const input = el(sel) as HTMLInputElement;
  input.value = value;
  input.dispatchEvent(new Event('input'));
  await flushPromises();
}
const fieldSel = (name: string) => `.location-dialog input[data-test=location-${name}], .location-dialog [data-test=location-${name}] input`;
const field = (name: string) => el(fieldSel(name)) as HTMLInputElement;
const checkedSource = () => el('.location-dialog [data-test=location-source] .is-checked input')?.getAttribute('value');

async function openLocation() {
  el('[data-test=tool-location]').click();
  await waitFor(() => visible('.location-dialog'));
  await flushPromises();
}

describe('device tools', () => {
  it('says when the Wi-Fi setting and the name changed', async () => {
    const w = await mountTools();
    el('[data-test=wifi-switch]').click();
    await confirmBox();
    await waitFor(() => notice().includes('Wi-Fi connection turned on'));
    expect(be.calls.find((c) => c.id === Method.WirelessSetting)?.args).toEqual([true]);
    el('[data-test=tool-rename]').click();
    await waitFor(() => !!openBox()?.querySelector('.el-message-box__input input'));
    const name = openBox()!.querySelector('.el-message-box__input input') as HTMLInputElement;
    name.value = '  Lena Phone ';
    name.dispatchEvent(new Event('input'));
    await flushPromises();
    await confirmBox();
    await waitFor(() => notice().includes('Device renamed to Lena Phone'));
    w.unmount();
  });

  it('says the location was set and reopens at it, for that device only', async () => {
    let w = await mountTools('S1');
    await openLocation();
    expect([field('lon').value, field('lat').value, checkedSource()]).toEqual(['0', '0', 'wgs84']);
    await typeInto(fieldSel('lon'), '116.4');
    await typeInto(fieldSel('lat'), '39.9');
    (el('.location-dialog [data-test=location-source] input[value=gcj02]') as HTMLInputElement).click();
    await flushPromises();
    el('[data-test=location-confirm]').click();
    await waitFor(() => notice().includes('Virtual location set'));
    await waitFor(() => !visible('.location-dialog'));
    await openLocation();
    expect([field('lon').value, field('lat').value, checkedSource()]).toEqual(['116.4', '39.9', 'gcj02']);
    w.unmount();
    document.body.innerHTML = '';
    w = await mountTools('S2');
    await openLocation();
    expect([field('lon').value, field('lat').value, checkedSource()]).toEqual(['0', '0', 'wgs84']);
    // A position from an address is the one the map service gave.
    await typeInto(fieldSel('address'), 'Beijing');
    el('[data-test=location-address-confirm]').click();
    await waitFor(() => !visible('.location-dialog'));
    expect(lastPosition('S2')).toEqual({ lon: '116.3975', lat: '39.9087', source: 'wgs84' });
    w.unmount();
  });

  it('reads back only what it stored', () => {
    rememberPosition('S3', { lon: '1.5', lat: '-2', source: 'bd09' });
    expect(lastPosition('S3')).toEqual({ lon: '1.5', lat: '-2', source: 'bd09' });
    localStorage.setItem('location-last-S4', '{"lon":1,"lat":"2","source":"wgs84"}');
    localStorage.setItem('location-last-S5', 'not json');
    localStorage.setItem('location-last-S6', '{"lon":"1","lat":"2","source":"mars"}');
    for (const s of ['S4', 'S5', 'S6', undefined]) expect(lastPosition(s)).toEqual({ lon: '0', lat: '0', source: 'wgs84' });
    expect(['116.1,39.2', ' 1 , 2 ', '116.1', '1,2,3', 'a,b', 7].map(positionOfAnswer)).toEqual([
      { lon: '116.1', lat: '39.2', source: 'wgs84' },
      { lon: '1', lat: '2', source: 'wgs84' },
      null,
      null,
      null,
      null,
    ]);
  });
});
