// @vitest-environment jsdom
// The system-file page against a small back end: nothing there can be
// written, and an empty table says why it is empty.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { fail, ok, useTestBackend, waitFor, type CallAnswer } from '../../testing/backend';
import { resetAlertsForTesting } from '../../ui/alerts';
import SystemFiles from './SystemFiles.vue';

const be = useTestBackend();
beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  resetAlertsForTesting();
  document.body.innerHTML = '';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const el = (sel: string) => document.querySelector(sel) as HTMLElement;
const emptyText = () => el('[data-test=files-table] .el-table__empty-text')?.textContent?.trim();

async function mountWith(answer: CallAnswer) {
  be.handlers.set(Method.ListDir, () => answer);
  const w = mount(SystemFiles, { global: { plugins: [i18n, ElementPlus] }, attachTo: document.body });
  await waitFor(() => be.calls.some((c) => c.id === Method.ListDir));
  await flushPromises();
  return w;
}

describe('system files', () => {
  it('offers no action that writes, and says why', async () => {
    const w = await mountWith(ok(['System', 'Library']));
    for (const action of ['files-new-folder', 'files-import', 'files-delete'])
      expect(el(`[data-test=${action}]`).hasAttribute('disabled'), action).toBe(true);
    expect(el('[data-test=system-files-note]').textContent).toContain('browsed but not changed');
    expect([...document.querySelectorAll('[data-test=files-name]')].map((e) => e.textContent)).toEqual(['Library', 'System']);
    w.unmount();
  });

  it.each([
    ['no list', ok(null), 'The device lists nothing in this folder: it is empty, or the device does not show what it holds.'],
    ['an empty list', ok([]), 'The device lists nothing in this folder: it is empty, or the device does not show what it holds.'],
    ['a failure', fail('There are some errors in the channel service', 'instruments service is unavailable'),
      'This folder could not be listed: There are some errors in the channel service'],
  ])('an empty table after %s says why', async (_, answer, want) => {
    const w = await mountWith(answer);
    await waitFor(() => emptyText() === want);
    w.unmount();
  });
});
