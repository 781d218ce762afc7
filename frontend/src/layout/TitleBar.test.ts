// @vitest-environment jsdom
// Quitting from the title bar: at once without a backup; during a backup
// only after the user confirmed, and then with the "exit" usage event.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createPinia, setActivePinia } from 'pinia';
import { Method } from '../bridge/methods';
import { i18n } from '../locales';
import { useAppStore } from '../stores/app';
import { ok, useTestBackend, waitFor } from '../testing/backend';
import TitleBar from './TitleBar.vue';

const be = useTestBackend();
beforeEach(() => {
  be.windowActions.length = 0;
  document.body.innerHTML = '';
  i18n.global.locale.value = 'en-US';
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

async function clickQuit(backupRunning: boolean) {
  const pinia = createPinia();
  setActivePinia(pinia);
  useAppStore().backupRunning = backupRunning;
  be.handlers.set(Method.LogEvent, () => ok());
  const w = mount(TitleBar, { global: { plugins: [pinia, i18n, ElementPlus] }, attachTo: document.body });
  (document.querySelector('[data-test=win-quit]') as HTMLElement).click();
  await flushPromises();
  return w;
}
const box = () => document.querySelector('.el-message-box');
const button = (cls: string) => document.querySelector(`.el-message-box__btns ${cls}`) as HTMLElement;

describe('title bar quit', () => {
  it('quits at once when no backup runs, without a usage event', async () => {
    await clickQuit(false);
    await waitFor(() => be.windowActions.length > 0);
    expect(be.windowActions).toEqual(['quit']);
    expect(be.calls).toHaveLength(0);
    expect(box()).toBeNull();
  });

  it.each([
    ['confirmed', '.el-button--primary', ['quit'], [[Method.LogEvent, ['exit', 'exit']]]],
    ['declined', '.el-button:not(.el-button--primary)', [], []],
  ] as const)('during a backup, %s by the user', async (_, pick, actions, calls) => {
    await clickQuit(true);
    await waitFor(() => !!box());
    expect(box()!.textContent).toContain('A backup is running');
    expect(be.windowActions).toEqual([]);
    button(pick).click();
    // A quit arrives in its time; a declined one is given the same time not to.
    if (actions.length) await waitFor(() => be.windowActions.length > 0);
    else await new Promise((r) => setTimeout(r, 300));
    await flushPromises();
    expect(be.windowActions).toEqual(actions);
    expect(be.calls.map((c) => [c.id, c.args])).toEqual(calls);
  });
});
