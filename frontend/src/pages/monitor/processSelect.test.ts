// @vitest-environment jsdom
// The monitor page's process select against a small back end: the chosen
// processes are ended after a confirmation, all at once; the list is read
// again and only the processes still running stay chosen for the session.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createPinia, setActivePinia } from 'pinia';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { fail, ok, useTestBackend, waitFor, type CallAnswer } from '../../testing/backend';
import MonitorPage from './MonitorPage.vue';

const be = useTestBackend();
beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  document.body.innerHTML = '';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const el = (sel: string) => document.querySelector(sel) as HTMLElement;
const called = (id: number) => be.calls.filter((c) => c.id === id);
const options = () => [...document.querySelectorAll('.el-select-dropdown__item')] as HTMLElement[];
const chosenTags = () => [...document.querySelectorAll('[data-test=monitor-processes] .el-tag')].map((t) => t.textContent?.trim());

// Mounts the page with processes 101 and 202 chosen; `relisted` is the
// device's answer to every list read after the first.
async function chooseBoth(relisted: CallAnswer) {
  let reads = 0;
  be.handlers.set(Method.ListProcessDetail, () =>
    reads++ === 0 ? ok([{ Pid: 101, Name: 'SpringBoard' }, { Pid: 202, Name: 'Maps', CFBundleDisplayName: 'Trail Maps' }]) : relisted,
  );
  be.handlers.set(Method.LogEvent, () => ok());
  be.handlers.set(Method.DeviceInfoMore, () => ok({}));
  be.handlers.set(Method.StartListeners, () => ok('/data/session'));
  be.handlers.set(Method.CloseListeners, () => ok(''));
  const pinia = createPinia();
  setActivePinia(pinia);
  const w = mount(MonitorPage, { global: { plugins: [pinia, i18n, ElementPlus] }, attachTo: document.body });
  el('[data-test=monitor-processes] .el-select__wrapper').click();
  await waitFor(() => options().length === 2);
  for (const o of options()) {
    o.click();
    await flushPromises();
  }
  expect(chosenTags()).toEqual(['SpringBoard (101)', '+ 1']);
  return w;
}

async function answerConfirmation(button: 'primary' | 'cancel') {
  el('[data-test=monitor-kill]').click();
  await waitFor(() => !!document.querySelector('.el-message-box .el-button--primary'));
  el(`.el-message-box ${button === 'primary' ? '.el-button--primary' : '.el-button:not(.el-button--primary)'}`).click();
}

async function startedPids(): Promise<unknown> {
  el('[data-test=monitor-start]').click();
  await waitFor(() => called(Method.StartListeners).length === 1);
  return called(Method.StartListeners)[0].args[1];
}

describe('monitor page process select', () => {
  it.each([
    { relisted: ok([{ Pid: 101, Name: 'SpringBoard' }]), kept: [101], why: 'the ended process leaves the choice' },
    { relisted: fail('The device is gone', 'gone'), kept: [101, 202], why: 'an unread list changes nothing' },
  ])('ends the chosen processes all at once: $why', async ({ relisted, kept }) => {
    // Each end is answered only once both were asked: one after the other
    // would never finish.
    let release: () => void = () => undefined;
    const both = new Promise<void>((r) => (release = r));
    be.handlers.set(Method.KillApp, async () => {
      if (called(Method.KillApp).length === 2) release();
      await both;
      return ok();
    });
    const w = await chooseBoth(relisted);
    await answerConfirmation('primary');
    await waitFor(() => called(Method.ListProcessDetail).length === 2);
    await flushPromises();
    expect(called(Method.KillApp).map((c) => c.args).sort()).toEqual([[101], [202]]);
    expect(called(Method.LogEvent).map((c) => c.args)).toContainEqual(['active-process', 'kill']);
    // The default charts include memory, which takes the chosen processes.
    expect(await startedPids()).toEqual(kept);
    w.unmount();
  });

  it('ends nothing when the confirmation is cancelled', async () => {
    be.handlers.set(Method.KillApp, () => ok());
    const w = await chooseBoth(ok([]));
    await answerConfirmation('cancel');
    await flushPromises();
    expect(called(Method.KillApp)).toHaveLength(0);
    expect(called(Method.ListProcessDetail)).toHaveLength(1);
    expect(await startedPids()).toEqual([101, 202]);
    w.unmount();
  });
});
