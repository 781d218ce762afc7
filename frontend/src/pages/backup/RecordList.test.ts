// @vitest-environment jsdom
// The record list's restore and folder buttons against a small back end: a partial
// record without a tree is prepared before its dialog opens, so the
// migration list exports from the prepared tree; a record with one opens
// at once.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, createRouter } from 'vue-router';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { useDeviceStore } from '../../stores/device';
import { fail, ok, useTestBackend, waitFor } from '../../testing/backend';
import RecordList from './RecordList.vue';
import type { BackupRecord } from '../../bridge/replies';

const be = useTestBackend();
beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  document.body.innerHTML = '';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const partial = (over: Partial<BackupRecord> = {}): BackupRecord => ({
  Name: '2026-01-02_03-04-05',
  Path: '/b/U/2026-01-02_03-04-05',
  UnbackPath: '',
  Type: 'partial',
  Version: '17.2',
  Encrypted: false,
  Categories: ['contacts'],
  AppCount: 0,
  ...over,
});

async function mountList(record: BackupRecord) {
  be.handlers.set(Method.GetBackupRecords, () => ok([record]));
  be.handlers.set(Method.PreloadInstalledAppNameMap, () => ok());
  be.handlers.set(Method.GetBackupRecordSelection, () => ok({ Type: 'partial', KeepIDs: [], Prepared: false }));
  be.handlers.set(Method.DecryptBackupRecord, () => ok({ UnbackPath: '/b/U/prepared_unback' }));
  be.handlers.set(Method.ExtractBackupApps, (args) => ok(args[1]));
  be.handlers.set(Method.MigrateExportUnback, () => ok({ Status: 0, Data: '/out/contacts.vcf' }));
  const pinia = createPinia();
  setActivePinia(pinia);
  useDeviceStore().active = { DeviceID: 1, Properties: { SerialNumber: 'SERIAL1' } };
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { template: '<p/>' } }] });
  mount(RecordList, { global: { plugins: [pinia, i18n, router, ElementPlus] }, attachTo: document.body });
  await waitFor(() => document.querySelector('[data-test=backup-restore]') !== null);
}

const restoreButton = () => document.querySelector('[data-test=backup-restore]') as HTMLButtonElement;
const called = (id: number) => be.calls.filter((c) => c.id === id);
const migrationShown = () => document.querySelector('[data-test=restore-dialog] [data-test=migration-list]') !== null;

describe('record list restore', () => {
  it('prepares a partial record without a tree, then lists its migration from the prepared tree', async () => {
    await mountList(partial());
    restoreButton().click();
    await waitFor(migrationShown);
    expect(called(Method.DecryptBackupRecord)).toHaveLength(1);
    expect(called(Method.ExtractBackupApps)[0].args[1]).toBe('/b/U/prepared_unback');
    (document.querySelector('[data-test=migration-run-contacts]') as HTMLButtonElement).click();
    await waitFor(() => called(Method.MigrateExportUnback).length === 1);
    expect(called(Method.MigrateExportUnback)[0].args).toEqual(['/b/U/prepared_unback', 'contacts']);
  });

  it('opens a partial record with a tree at once', async () => {
    await mountList(partial({ UnbackPath: '/b/U/old_unback' }));
    restoreButton().click();
    await waitFor(migrationShown);
    expect(called(Method.GetBackupRecordSelection)).toHaveLength(0);
  });

  it('opens no dialog when the preparation fails', async () => {
    await mountList(partial());
    be.handlers.set(Method.DecryptBackupRecord, () => fail('', 'backup: unpack failed'));
    restoreButton().click();
    await waitFor(() => called(Method.DecryptBackupRecord).length === 1);
    await flushPromises();
    await new Promise((r) => setTimeout(r, 50));
    expect(migrationShown()).toBe(false);
  });
});

describe('record list open', () => {
  const message = (kind: string) => document.querySelector(`.el-message--${kind}`)?.textContent ?? null;
  it.each([
    { damaged: 2, shown: 'warning', text: '2 damaged file(s)', notShown: 'success' },
    { damaged: 0, shown: 'success', text: 'The backup is ready to browse.', notShown: 'warning' },
  ])('with $damaged damaged files left out by the extraction says so in a $shown message', async (c) => {
    await mountList(partial());
    be.handlers.set(Method.ExtractBackupApps, (args) => ok({ UnbackPath: args[1], DamagedFiles: c.damaged }));
    be.handlers.set(Method.ListBackupApps, () => ok([]));
    (document.querySelector('[data-test=backup-open]') as HTMLButtonElement).click();
    await waitFor(() => message(c.shown) !== null);
    expect(message(c.shown)).toContain(c.text);
    expect(message(c.notShown)).toBeNull();
  });
});

describe('record list folder', () => {
  it("opens the record's own folder in the file manager", async () => {
    be.handlers.set(Method.OpenFileExplorer, () => ok());
    await mountList(partial({ Path: 'D:\\Backups\\U\\2026-01-02_03-04-05' }));
    (document.querySelector('[data-test=backup-folder]') as HTMLButtonElement).click();
    await waitFor(() => called(Method.OpenFileExplorer).length === 1);
    expect(called(Method.OpenFileExplorer)[0].args).toEqual(['D:\\Backups\\U\\2026-01-02_03-04-05']);
  });
});
