// @vitest-environment jsdom
// Installing profiles against a small back end: the open dialog without a
// filter, a file dropped on the table, and the list read again afterwards.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { ok, useTestBackend, waitFor } from '../../testing/backend';
import ProfileAdmin from './ProfileAdmin.vue';

const be = useTestBackend();
beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  document.body.innerHTML = '';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const called = (id: number) => be.calls.filter((c) => c.id === id);

async function mountPage() {
  be.handlers.set(Method.GetProFileList, () => ok([{ Identifier: 'a', Description: 'Office', IsActive: true, PayloadDescription: '', PayloadDisplayName: '' }]));
  be.handlers.set(Method.InstallProFile, () => ok());
  be.handlers.set(Method.OpenFileDialog, () => ok('/home/u/Test.mobileconfig'));
  const w = mount(ProfileAdmin, { global: { plugins: [i18n, ElementPlus] }, attachTo: document.body });
  await waitFor(() => called(Method.GetProFileList).length === 1);
  await flushPromises();
  return w;
}

function dropOnTable(data: Record<string, string>) {
  const dataTransfer = { getData: (type: string) => data[type] ?? '' };
  const e = new Event('drop', { bubbles: true, cancelable: true });
  Object.defineProperty(e, 'dataTransfer', { value: dataTransfer });
  document.querySelector('[data-test=profile-drop]')!.dispatchEvent(e);
}

describe('profile install', () => {
  it('asks for any file (no filter), installs the chosen one and lists again', async () => {
    const w = await mountPage();
    (document.querySelector('[data-test=profile-install]') as HTMLButtonElement).click();
    await waitFor(() => called(Method.GetProFileList).length === 2);
    expect(called(Method.OpenFileDialog).map((c) => c.args)).toEqual([['']]);
    expect(called(Method.InstallProFile).map((c) => c.args)).toEqual([['/home/u/Test.mobileconfig']]);
    w.unmount();
  });

  it.each([
    ['a file URI', { 'text/uri-list': 'file:///home/u/My%20Profiles/Wi-Fi.mobileconfig\r\n' }, '/home/u/My Profiles/Wi-Fi.mobileconfig'],
    ['a plain path', { 'text/plain': '/tmp/p.mobileconfig' }, '/tmp/p.mobileconfig'],
  ])('installs a file dropped on the table as %s', async (_, data, file) => {
    const w = await mountPage();
    dropOnTable(data);
    await waitFor(() => called(Method.GetProFileList).length === 2);
    expect(called(Method.InstallProFile).map((c) => c.args)).toEqual([[file]]);
    expect(called(Method.OpenFileDialog)).toHaveLength(0);
    w.unmount();
  });

  it('ignores a drop that carries no file', async () => {
    const w = await mountPage();
    dropOnTable({ 'text/uri-list': 'https://example.com/p.mobileconfig' });
    await flushPromises();
    await new Promise((r) => setTimeout(r, 50));
    expect(called(Method.InstallProFile)).toHaveLength(0);
    w.unmount();
  });
});
