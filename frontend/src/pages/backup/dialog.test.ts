// @vitest-environment jsdom
// The extracted-backup dialog against a small back end: the rows of the
// returned kinds in the dialog's order, folder opening and the view button.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { ok, useTestBackend, waitFor } from '../../testing/backend';
import UnbackDataDialog from './UnbackDataDialog.vue';

const be = useTestBackend();
beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

async function mountDialog(apps = [{ BundleID: 'com.example.app', Name: 'Example', HasData: false }]) {
  const w = mount(UnbackDataDialog, {
    props: { modelValue: true, unbackPath: '/b/rec_unback', apps },
    global: { plugins: [i18n, ElementPlus] },
    attachTo: document.body,
  });
  await waitFor(() => be.calls.some((c) => c.id === Method.GetUnbackAvailableTypes));
  await flushPromises();
  return w;
}

const rowNames = () => [...document.querySelectorAll('[data-test^=unback-row-]')].map((e) => e.textContent);

describe('extracted-backup dialog', () => {
  it('lists the returned kinds in its own order with their texts, then the apps', async () => {
    be.handlers.set(Method.GetUnbackAvailableTypes, () => ok(['notes', 'mystery', 'sms', 'keychain']));
    const w = await mountDialog();
    expect(be.calls.find((c) => c.id === Method.GetUnbackAvailableTypes)?.args).toEqual(['/b/rec_unback']);
    expect(rowNames()).toEqual(['Messages', 'Notes', 'Keychain', 'Example']);
    expect([...document.querySelectorAll('[data-test^=unback-view-]')].map((e) => e.getAttribute('data-test'))).toEqual([
      'unback-view-sms',
      'unback-view-notes',
      'unback-view-keychain',
    ]);
    w.unmount();
  });

  it("opens a row folder by identifier, the tree from a row's context menu, and nothing for an app without data", async () => {
    be.handlers.set(Method.GetUnbackAvailableTypes, () => ok(['sms']));
    be.handlers.set(Method.OpenUnbackDataFolder, () => ok());
    const w = await mountDialog();
    (document.querySelector('[data-test="unback-row-com.example.app"]') as HTMLElement).click();
    (document.querySelector('[data-test="unback-row-com.apple.MobileSMS"]') as HTMLElement).click();
    expect(document.querySelector('[data-test=unback-menu]')).toBeNull();
    const menuOn = async (id: string) => {
      const right = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 60 });
      document.querySelector(`[data-test="unback-row-${id}"]`)!.dispatchEvent(right);
      await flushPromises();
      return right.defaultPrevented;
    };
    expect(await menuOn('com.example.app')).toBe(true); // the browser's own menu stays shut
    expect((document.querySelector('[data-test=unback-menu]') as HTMLElement).style.left).toBe('40px');
    // A press elsewhere closes it without opening anything.
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    await flushPromises();
    expect(document.querySelector('[data-test=unback-menu]')).toBeNull();
    await menuOn('com.apple.MobileSMS');
    (document.querySelector('[data-test=unback-menu-open-tree]') as HTMLElement).click();
    await flushPromises();
    expect(document.querySelector('[data-test=unback-menu]')).toBeNull();
    await waitFor(() => be.calls.filter((c) => c.id === Method.OpenUnbackDataFolder).length === 2);
    expect(be.calls.filter((c) => c.id === Method.OpenUnbackDataFolder).map((c) => c.args)).toEqual([
      ['/b/rec_unback', 'com.apple.MobileSMS'],
      ['/b/rec_unback', ''],
    ]);
    w.unmount();
  });

  it('emits the kind of the view button', async () => {
    be.handlers.set(Method.GetUnbackAvailableTypes, () => ok(['contacts']));
    const w = await mountDialog([]);
    (document.querySelector('[data-test=unback-view-contacts]') as HTMLElement).click();
    expect(w.emitted('view')).toEqual([['contacts']]);
    w.unmount();
  });
});
