// @vitest-environment jsdom
// The console's process chooser against a small back end: a row click chooses
// the process; ticked rows are ended after a confirmation, all at once, and
// the chooser stays open on the list read again.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createPinia } from 'pinia';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { ok, useTestBackend, waitFor } from '../../testing/backend';
import ConsoleLogPage from './ConsoleLogPage.vue';

const be = useTestBackend();
beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  document.body.innerHTML = '';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const el = (sel: string) => document.querySelector(sel) as HTMLElement;
const rows = () => [...document.querySelectorAll('[data-test=console-processes] .el-table__body tr')] as HTMLElement[];
const called = (id: number) => be.calls.filter((c) => c.id === id);

async function openChooser() {
  be.handlers.set(Method.ListProcessDetail, () => ok([{ Pid: 101, Name: 'SpringBoard' }, { Pid: 202, Name: 'Maps', CFBundleDisplayName: 'Trail Maps' }]));
  be.handlers.set(Method.KillApp, () => ok());
  be.handlers.set(Method.LogEvent, () => ok());
  const w = mount(ConsoleLogPage, { global: { plugins: [createPinia(), i18n, ElementPlus] }, attachTo: document.body });
  el('[data-test=console-pick]').click();
  await waitFor(() => rows().length === 2);
  await flushPromises();
  return w;
}

describe('console process chooser', () => {
  it('ends the ticked processes and stays open on the new list', async () => {
    const w = await openChooser();
    (rows()[1].querySelector('.el-checkbox__original') as HTMLInputElement).click();
    await flushPromises();
    el('[data-test=console-kill]').click();
    await waitFor(() => !!document.querySelector('.el-message-box .el-button--primary'));
    el('.el-message-box .el-button--primary').click();
    await waitFor(() => called(Method.ListProcessDetail).length === 2);
    expect(called(Method.KillApp).map((c) => c.args)).toEqual([[202]]);
    expect(called(Method.LogEvent).map((c) => c.args)).toContainEqual(['active-process', 'kill']);
    // Ticking chose nothing: the chooser is open and the page has no process.
    expect((el('[data-test=console-processes]').closest('.el-overlay') as HTMLElement).style.display).not.toBe('none');
    expect(el('[data-test=console-pick]').textContent?.trim()).toBe('Select app');
    w.unmount();
  });

  it('chooses the clicked row', async () => {
    const w = await openChooser();
    (rows()[1].querySelectorAll('td')[2] as HTMLElement).click();
    await flushPromises();
    expect(el('[data-test=console-pick]').textContent?.trim()).toBe('Trail Maps (202)');
    await waitFor(() => (el('[data-test=console-processes]').closest('.el-overlay') as HTMLElement).style.display === 'none');
    expect(called(Method.KillApp)).toHaveLength(0);
    w.unmount();
  });
});
