// @vitest-environment jsdom
// The partial-backup dialog against a small back end: each app's size from
// the device's size map, and the warning once the chosen apps need more than
// the backup folder's volume has free.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createPinia, setActivePinia } from 'pinia';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { fail, ok, useTestBackend, waitFor } from '../../testing/backend';
import NewBackup from './NewBackup.vue';

const be = useTestBackend();
beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  setActivePinia(createPinia());
  document.body.innerHTML = '';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const MiB = 1024 * 1024;
const el = (sel: string) => document.querySelector(sel) as HTMLElement | null;
const warning = () => el('[data-test=backup-partial-space-low]');

async function openPartial(freeBytes: number, sizes = () => ok({ 'com.a': 300 * MiB, 'com.b': 500 * MiB })) {
  be.handlers.set(Method.ListPartialBackupItems, () =>
    ok({
      Categories: [],
      Apps: [
        { BundleID: 'com.b', Name: 'Beta', Container: 'C/b' },
        { BundleID: 'com.a', Name: 'alpha', Container: 'C/a' },
        { BundleID: 'com.c', Name: 'Gamma', Container: 'C/c' },
      ],
    }),
  );
  be.handlers.set(Method.GetBackupEncryption, () => ok(false));
  be.handlers.set(Method.GetUserAppSizes, sizes);
  be.handlers.set(Method.GetBackupSpaceInfo, () => ok({ NeedBytes: 0, FreeBytes: freeBytes, BackupPath: '/b', Enough: true }));
  const w = mount(NewBackup, { global: { plugins: [i18n, ElementPlus] }, attachTo: document.body });
  el('[data-test=backup-partial]')!.click();
  await waitFor(() => !!el('[data-test=backup-app-com\\.c]'));
  await waitFor(() => be.calls.some((c) => c.id === Method.GetBackupSpaceInfo));
  await flushPromises();
  return w;
}

async function choose(id: string): Promise<void> {
  (el(`[data-test=backup-app-${id.replace('.', '\\.')}] input`) as HTMLInputElement).click();
  await flushPromises();
}

describe('partial-backup dialog', () => {
  it('shows each app its size and warns once the chosen apps exceed the free space', async () => {
    const w = await openPartial(700 * MiB);
    expect(el('[data-test=backup-app-size-com\\.a]')?.textContent?.trim()).toBe('300 MB');
    expect(el('[data-test=backup-app-size-com\\.c]')).toBeNull();
    await choose('com.a');
    await choose('com.c');
    expect(warning()).toBeNull();
    await choose('com.b');
    expect(warning()?.textContent).toContain('The chosen apps need 800 MB, more than the 700 MB free');
    await choose('com.a');
    expect(warning()).toBeNull();
    w.unmount();
  });

  it('gives no warning while the sizes cannot be read, and the choices stay usable', async () => {
    const w = await openPartial(1, () => fail('installation proxy: browse failed', 'x'));
    await choose('com.a');
    await choose('com.b');
    expect(warning()).toBeNull();
    expect(el('[data-test=backup-app-size-com\\.a]')).toBeNull();
    w.unmount();
  });
});
