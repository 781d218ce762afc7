// @vitest-environment jsdom
// The head of the backup dialogs against a small back end: the device's
// encryption state in both dialogs; changing the backup folder from the
// full-backup dialog stores it only when one was chosen, reads the space
// again, and only a different folder (not just another spelling) warns that
// the old records leave the list.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createPinia, setActivePinia } from 'pinia';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { fail, ok, useTestBackend, waitFor, type CallAnswer } from '../../testing/backend';
import { sameBackupRoot } from './backupRun';
import NewBackup from './NewBackup.vue';

const be = useTestBackend();
beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  setActivePinia(createPinia());
  document.body.innerHTML = '';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const el = (sel: string) => document.querySelector(sel) as HTMLElement | null;
const calls = (id: number) => be.calls.filter((c) => c.id === id);
const CHANGED = 'Backup path changed. Backups in the previous path are no longer listed, but their files remain there.';

describe('sameBackupRoot', () => {
  it.each([
    ['D:\\Backups\\', 'd:\\backups', true],
    ['/home/u/b//', '/home/u/B', true],
    ['D:\\Backups', 'D:\\Backups2', false],
    ['/b', '/c', false],
  ])('%s and %s: %s', (a, b, same) => expect(sameBackupRoot(a, b)).toBe(same));
});

describe('backup folder change in the full-backup dialog', () => {
  it.each([
    ['another folder warns', '/mnt/new', '/mnt/new', true],
    ['the same folder spelt otherwise does not warn', '/Home/U/Backups/', '/Home/U/Backups/', false],
  ])('%s; the folder is stored and the space read again', async (_, chosen, rootAfter, warns) => {
    let root = '/home/u/backups';
    be.handlers.set(Method.GetBackupSpaceInfo, () => ok({ NeedBytes: 10, FreeBytes: 100, BackupPath: root, Enough: true }));
    be.handlers.set(Method.OpenDirectoryDialog, () => ok(chosen));
    be.handlers.set(Method.SettingBackupPath, (args) => {
      root = rootAfter;
      return ok(args[0]);
    });
    const w = mount(NewBackup, { global: { plugins: [i18n, ElementPlus] }, attachTo: document.body });
    el('[data-test=backup-full]')!.click();
    await waitFor(() => el('[data-test=backup-root-path]')?.textContent === '/home/u/backups');
    el('[data-test=backup-root-change]')!.click();
    await waitFor(() => el('[data-test=backup-root-path]')?.textContent === rootAfter);
    await flushPromises();
    expect(calls(Method.SettingBackupPath).map((c) => c.args)).toEqual([[chosen]]);
    expect(calls(Method.GetBackupSpaceInfo)).toHaveLength(2);
    expect(document.body.textContent?.includes(CHANGED)).toBe(warns);
    // The record list reads the records of the new root when the root moved.
    expect(w.emitted('rootChanged')?.length ?? 0).toBe(warns ? 1 : 0);
    w.unmount();
  });

  it('a cancelled folder dialog stores nothing and reads nothing again', async () => {
    be.handlers.set(Method.GetBackupSpaceInfo, () => ok({ NeedBytes: 10, FreeBytes: 100, BackupPath: '/b', Enough: true }));
    be.handlers.set(Method.OpenDirectoryDialog, () => ok(''));
    const w = mount(NewBackup, { global: { plugins: [i18n, ElementPlus] }, attachTo: document.body });
    el('[data-test=backup-full]')!.click();
    await waitFor(() => el('[data-test=backup-root-path]')?.textContent === '/b');
    el('[data-test=backup-root-change]')!.click();
    await waitFor(() => calls(Method.OpenDirectoryDialog).length === 1);
    await flushPromises();
    expect(calls(Method.SettingBackupPath)).toHaveLength(0);
    expect(calls(Method.GetBackupSpaceInfo)).toHaveLength(1);
    expect(document.body.textContent).not.toContain(CHANGED);
    w.unmount();
  });
});

describe('encryption state in the backup dialogs', () => {
  const cases: [string, string, () => CallAnswer, string][] = [];
  for (const dialog of ['full', 'partial'])
    cases.push(
      [dialog, 'on', () => ok(true), 'Encrypted'],
      [dialog, 'off', () => ok(false), 'Not encrypted'],
      [dialog, 'unreadable', () => fail('The device did not answer', 'lockdown: timeout'), 'Unknown'],
    );
  it.each(cases)('%s dialog, encryption %s', async (dialog, _, answer, label) => {
    be.handlers.set(Method.GetBackupSpaceInfo, () => ok({ NeedBytes: 10, FreeBytes: 100, BackupPath: '/b', Enough: true }));
    be.handlers.set(Method.GetBackupEncryption, answer);
    be.handlers.set(Method.ListPartialBackupItems, () => ok({ Categories: [], Apps: [] }));
    be.handlers.set(Method.GetUserAppSizes, () => ok({}));
    const w = mount(NewBackup, { global: { plugins: [i18n, ElementPlus] }, attachTo: document.body });
    el(`[data-test=backup-${dialog}]`)!.click();
    const shown = () => el(`[data-test=backup-${dialog}-dialog] [data-test=backup-dialog-enc]`)?.textContent?.trim() ?? '';
    await waitFor(() => be.calls.some((c) => c.id === Method.GetBackupEncryption) && shown() !== '');
    await flushPromises();
    await waitFor(() => shown() === `Backup encryption: ${label}`);
    w.unmount();
  });
});
