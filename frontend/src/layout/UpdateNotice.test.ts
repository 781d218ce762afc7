// @vitest-environment jsdom
// The notice of an available update, as the start-up check announces it:
// its three choices and the close button, and which of them keep the
// version from being announced again (this run, or for good).
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createPinia, setActivePinia } from 'pinia';
import { Method } from '../bridge/methods';
import { i18n } from '../locales';
import { SKIPPED_VERSION_KEY, useAppStore } from '../stores/app';
import { readSetting } from '../stores/persist';
import { fail, useTestBackend, waitFor } from '../testing/backend';
import { announceUpdate } from '../ui/update';
import UpdateNotice from './UpdateNotice.vue';
import type { VersionInfo } from '../bridge/replies';

const be = useTestBackend();
beforeEach(() => {
  document.body.innerHTML = '';
  document.cookie.split(';').forEach((c) => (document.cookie = `${c.split('=')[0].trim()}=; Max-Age=0; Path=/`));
  localStorage.clear();
  i18n.global.locale.value = 'en-US';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const info: VersionInfo = {
  currentVersion: 20261026, latest: '20261027', min: '', url: 'https://site/download', notes: '', notesEn: '',
  pkgUrl: 'https://dl/x.zip', canSelfUpdate: true, needUpdate: true, forceUpdate: false, stale: false, loaded: true, online: true,
};

async function showNotice() {
  const pinia = createPinia();
  setActivePinia(pinia);
  be.handlers.set(Method.StartUpdate, () => fail('The download failed', 'http: 500'));
  // The dialog's own transition runs: its close is reported as it leaves.
  const w = mount(UpdateNotice, { global: { plugins: [pinia, i18n, ElementPlus], stubs: { transition: false } }, attachTo: document.body });
  announceUpdate(useAppStore().updatePrompt(info), info);
  await waitFor(() => !!document.querySelector('[data-test=update-notice-update]'));
  expect(document.querySelector('.update-notice')!.textContent).toContain('Version 20261027 is available.');
  return w;
}

describe('update notice', () => {
  it.each([
    ['skip', '[data-test=update-notice-skip]', '20261027', false],
    ['later', '[data-test=update-notice-later]', null, false],
    ['the close button', '.update-notice .el-dialog__headerbtn', null, false],
    ['update', '[data-test=update-notice-update]', null, true],
  ])('%s', async (_, button, skipped, updates) => {
    const w = await showNotice();
    (document.querySelector(button) as HTMLElement).click();
    await flushPromises();
    if (updates) await waitFor(() => be.calls.some((c) => c.id === Method.StartUpdate));
    expect(be.calls.some((c) => c.id === Method.StartUpdate)).toBe(updates);
    expect(readSetting(SKIPPED_VERSION_KEY)).toBe(skipped);
    // Skipped or put off, the version is not announced again in this run.
    if (!updates) await waitFor(() => useAppStore().updatePrompt(info) === 'none');
    w.unmount();
  });
});
