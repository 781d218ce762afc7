// @vitest-environment jsdom
// The migration list against a small back end: the entries of the record's
// categories with icons, the empty text, one export at a time and the
// message of its answer.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { type CallAnswer, ok, useTestBackend, waitFor } from '../../testing/backend';
import MigrationList from './MigrationList.vue';

const be = useTestBackend();
beforeEach(() => {
  document.body.innerHTML = '';
  i18n.global.locale.value = 'en-US';
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const all = (sel: string) => [...document.querySelectorAll(sel)] as HTMLElement[];
const button = (key: string) => document.querySelector(`[data-test=migration-run-${key}]`) as HTMLButtonElement;
const mountList = (categories: string[] | null) =>
  mount(MigrationList, {
    props: { unbackPath: '/b/rec_unback', categories },
    global: { plugins: [i18n, ElementPlus] },
    attachTo: document.body,
  });

describe('migration list', () => {
  it('lists the record kinds with their texts and says when there is none', async () => {
    be.handlers.set(Method.GetAppIcons, () => ok({ icons: { 'com.apple.mobilecal': 'data:image/png;base64,AAAA' } }));
    mountList(['photos', 'sms', 'calendar']);
    const entries = all('.migration-list__entry');
    expect(entries.map((e) => e.getAttribute('data-test'))).toEqual(['migration-calendar', 'migration-photos']);
    expect(entries[0].textContent).toContain('Export calendar (.ics)');
    expect(entries[1].textContent).toContain('Export photos / videos');
    expect(document.querySelector('[data-test=migration-empty]')).toBeNull();
    await waitFor(() => entries[0].querySelector('img') !== null);
    expect(entries[1].querySelector('img')).toBeNull();

    document.body.innerHTML = '';
    mountList(['notes']);
    expect(document.querySelector('[data-test=migration-empty]')?.textContent).toContain(
      'none of the data kinds',
    );
  });

  it('runs one export at a time and reports its answer', async () => {
    be.handlers.set(Method.GetAppIcons, () => ok({ icons: {} }));
    let release: (a: CallAnswer) => void = () => undefined;
    be.handlers.set(Method.MigrateExportUnback, () => new Promise<CallAnswer>((r) => (release = r)));
    mountList(['contacts', 'photos']);
    button('photos').click();
    await waitFor(() => be.calls.some((c) => c.id === Method.MigrateExportUnback));
    await flushPromises();
    expect(button('contacts').disabled).toBe(true);
    button('contacts').click();
    release(ok({ Copied: 2, Total: 3, DestDir: '/d', Error: 'disk full' }));
    await waitFor(() => document.querySelector('.el-message') !== null);
    expect(document.querySelector('.el-message')?.textContent).toContain('Exported 2/3 file(s), some failed: disk full');
    expect(document.querySelector('.el-message--warning')).not.toBeNull();
    const migrations = be.calls.filter((c) => c.id === Method.MigrateExportUnback);
    expect(migrations.map((c) => c.args)).toEqual([['/b/rec_unback', 'photos']]);
    await waitFor(() => !button('contacts').disabled);
  });
});
