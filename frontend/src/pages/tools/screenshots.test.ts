// @vitest-environment jsdom
// The screenshot page against a small back end: the saved pictures newest
// first without folders, and the button that opens their folder.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createPinia, setActivePinia } from 'pinia';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { ok, useTestBackend, waitFor } from '../../testing/backend';
import Screenshots from './Screenshots.vue';

const be = useTestBackend();
beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  setActivePinia(createPinia());
  document.body.innerHTML = '';
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const entry = (Name: string, IsDir = false) => ({ Name, IsDir, Size: 1, Path: `/d/U/${Name}`, RPath: `/d/U/${Name}` });
const called = (id: number) => be.calls.filter((c) => c.id === id);

async function mountPage() {
  be.handlers.set(Method.ListPCDir, () =>
    ok([entry('20261231130501.000000001.png'), entry('sub', true), entry('20261231130509.000000002.png'), entry('mine.png')]),
  );
  be.handlers.set(Method.OpenFileExplorer, () => ok());
  const w = mount(Screenshots, { global: { plugins: [i18n, ElementPlus] }, attachTo: document.body });
  await waitFor(() => document.querySelectorAll('[data-test=shot-card]').length > 0);
  await flushPromises();
  return w;
}

describe('screenshot page', () => {
  it('lists the pictures newest first, folders left out, capture names as times', async () => {
    const w = await mountPage();
    const names = [...document.querySelectorAll('[data-test=shot-name]')].map((e) => e.textContent?.trim());
    expect(names).toEqual(['mine.png', '2026-12-31 13:05:09', '2026-12-31 13:05:01']);
    w.unmount();
  });

  it('opens the screenshot folder through the file manager', async () => {
    const w = await mountPage();
    (document.querySelector('[data-test=shot-folder]') as HTMLButtonElement).click();
    await waitFor(() => called(Method.OpenFileExplorer).length === 1);
    expect(called(Method.OpenFileExplorer)[0].args).toEqual(['screenshot']);
    w.unmount();
  });
});
