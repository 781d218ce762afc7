// @vitest-environment jsdom
// The restore dialog against a small back end: what it refuses before the
// call, the password it sends, and the alert a refusal with code 205 gets.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createPinia, setActivePinia } from 'pinia';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { fail, ok, useTestBackend, waitFor } from '../../testing/backend';
import { resetAlertsForTesting } from '../../ui/alerts';
import RestoreDialog from './RestoreDialog.vue';
import type { BackupRecord } from '../../bridge/replies';

const be = useTestBackend();
beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  setActivePinia(createPinia());
  resetAlertsForTesting();
  document.body.innerHTML = '';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  be.handlers.set(Method.LogEvent, () => ok());
});

const record = (over: Partial<BackupRecord>): BackupRecord => ({
  Name: '2026-01-02_03-04-05',
  Path: '/b/U/2026-01-02_03-04-05',
  UnbackPath: '',
  Type: 'full',
  Version: '17.2',
  Encrypted: true,
  Categories: [],
  AppCount: 0,
  ...over,
});

async function mountDialog(r: BackupRecord) {
  const w = mount(RestoreDialog, {
    props: { modelValue: false, record: r },
    global: { plugins: [i18n, ElementPlus] },
    attachTo: document.body,
  });
  await w.setProps({ modelValue: true });
  await flushPromises();
  return w;
}
const el = (sel: string) => document.querySelector(sel) as HTMLElement | null;
const usage = () => be.calls.filter((c) => c.id === Method.LogEvent).map((c) => c.args);
const problem = () => el('[data-test=restore-problem]')?.textContent?.trim();

describe('restore dialog', () => {
  it('refuses a blank password, then a missing acknowledgement, before any call', async () => {
    const w = await mountDialog(record({}));
    el('[data-test=restore-confirm]')!.click();
    await flushPromises();
    expect(problem()).toBe('Please enter the backup password');
    const input = el('input[data-test=restore-password]') as HTMLInputElement;
    input.value = '   ';
    input.dispatchEvent(new Event('input'));
    el('[data-test=restore-confirm]')!.click();
    await flushPromises();
    expect(problem()).toBe('Please enter the backup password');
    input.value = 'pw';
    input.dispatchEvent(new Event('input'));
    el('[data-test=restore-confirm]')!.click();
    await flushPromises();
    expect(problem()).toBe('Tick the acknowledgement first.');
    expect(be.calls).toHaveLength(0);
    w.unmount();
  });

  it('sends the password and shows the 205 alert under its own title', async () => {
    be.handlers.set(Method.RestoreBackupRecord, () => fail('The device refused the restore', 'MBErrorDomain/205'));
    const w = await mountDialog(record({}));
    const input = el('input[data-test=restore-password]') as HTMLInputElement;
    input.value = 'pw';
    input.dispatchEvent(new Event('input'));
    (el('[data-test=restore-ack] input') as HTMLInputElement).click();
    await flushPromises();
    el('[data-test=restore-confirm]')!.click();
    await waitFor(() => !!document.querySelector('.el-message-box'));
    expect(be.calls.filter((c) => c.id !== Method.LogEvent).map((c) => [c.id, c.args])).toEqual([[Method.RestoreBackupRecord, [record({}).Path, 'pw']]]);
    // The restore's start and end reach the usage journal around the call.
    await waitFor(() => usage().length === 2);
    expect(usage()).toEqual([
      ['backup-restore', 'start-restore'],
      ['backup-restore', 'end-restore'],
    ]);
    expect(el('.el-message-box__title')?.textContent?.trim()).toBe('Restore failed');
    expect(el('.el-message-box__message')?.textContent).toContain('Find My');
    w.unmount();
  });

  it('a plain record restores with an empty password; a partial one offers no restore', async () => {
    be.handlers.set(Method.RestoreBackupRecord, () => ok());
    let w = await mountDialog(record({ Encrypted: false }));
    expect(el('[data-test=restore-password]')).toBeNull();
    (el('[data-test=restore-ack] input') as HTMLInputElement).click();
    await flushPromises();
    el('[data-test=restore-confirm]')!.click();
    await waitFor(() => !!document.querySelector('.el-message-box'));
    expect(be.calls.find((c) => c.id === Method.RestoreBackupRecord)?.args).toEqual([record({}).Path, '']);
    expect(el('.el-message-box__title')?.textContent?.trim()).toBe('Restore finished');
    w.unmount();
    document.body.innerHTML = '';
    w = await mountDialog(record({ Type: 'partial' }));
    expect(el('[data-test=restore-partial]')).not.toBeNull();
    expect(el('[data-test=restore-confirm]')).toBeNull();
    w.unmount();
  });
});
