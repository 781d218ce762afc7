// @vitest-environment jsdom
// The crash-log list: each report's process, kind and date beside its path
// (from the header entries of the list, else from its extension), and a
// single click that opens a folder or reads a report.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { ok, useTestBackend, waitFor } from '../../testing/backend';
import CrashLog from './CrashLog.vue';
import { reportKind, reportTime, type CrashRow } from './crashRows';

const entry = (Name: string, Type = 'S_IFREG', extra: Record<string, string> = {}) =>
  ({ Name, Type, Mode: 0, Size: 10, Blocks: 1, Nlink: 1, MTimeNs: 0, BTimeNs: 0, LinkTarget: '', path: `./${Name}`, ...extra }) as CrashRow;

describe('crash report columns', () => {
  it('tells each row\'s kind', () => {
    const cases: [CrashRow, ReturnType<typeof reportKind>][] = [
      [entry('Retired', 'S_IFDIR'), { key: 'CRASH_TYPE_FOLDER' }],
      [entry('Chatter-2026-12-30-101500.ips', 'S_IFREG', { BugType: '309' }), { key: 'CRASH_TYPE_CRASH' }],
      [entry('JetsamEvent-2026-12-29.ips', 'S_IFREG', { BugType: '298' }), { key: 'CRASH_TYPE_REPORT_CODE', code: '298' }],
      [entry('unread.ips'), { key: 'CRASH_TYPE_REPORT' }],
      [entry('old.crash'), { key: 'CRASH_TYPE_CRASH' }],
      [entry('kernel.PANIC'), { key: 'CRASH_TYPE_PANIC' }],
      [entry('system.log'), { key: 'CRASH_TYPE_LOG' }],
      [entry('notes.txt'), { key: 'CRASH_TYPE_TEXT' }],
      [entry('prefs.plist'), { key: 'CRASH_TYPE_PLIST' }],
      [entry('README'), null],
      [entry('.log'), null],
    ];
    for (const [row, want] of cases) expect(reportKind(row), row.Name).toEqual(want);
  });

  it('reads the time a report header gives, with its offset', () => {
    expect(reportTime('2026-12-30 10:15:00.00 +0100')).toBe(Date.UTC(2026, 11, 30, 9, 15, 0));
    expect(reportTime('2026-12-30 10:15:00.25 -0530')).toBe(Date.UTC(2026, 11, 30, 15, 45, 0, 250));
    expect(reportTime('2026-12-30 10:15:07 +0000')).toBe(Date.UTC(2026, 11, 30, 10, 15, 7));
    for (const text of [undefined, '', 'yesterday', '2026-12-30 10:15:00', '2026-13-30 10:15:00.00 +0000', '2026-12-30T10:15:00Z'])
      expect(reportTime(text), String(text)).toBeNull();
  });
});

describe('crash-log page', () => {
  const be = useTestBackend();
  beforeEach(() => {
    i18n.global.locale.value = 'en-US';
    document.body.innerHTML = '';
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    be.handlers.set(Method.CrashReportCollect, () => ok());
    be.handlers.set(Method.ReportFileView, () => ok('Incident Identifier: INC-1'));
    be.handlers.set(Method.CrashReportList, (args) =>
      ok(args[0] === '.'
        ? [entry('Retired', 'S_IFDIR'),
           entry('Chatter-1.ips', 'S_IFREG', { Process: 'Chatter', BugType: '309', Timestamp: '2026-12-30 10:15:00.00 +0000' }),
           entry('system.log')]
        : [entry('old.crash')]),
    );
  });
  afterEach(() => {
    i18n.global.locale.value = 'en-US';
  });
  const mountPage = async () => {
    const w = mount(CrashLog, { global: { plugins: [i18n, ElementPlus] }, attachTo: document.body });
    await waitFor(() => document.querySelectorAll('[data-test=files-name]').length === 3);
    return w;
  };
  const row = (text: string) =>
    [...document.querySelectorAll<HTMLElement>('[data-test=files-table] tbody tr')].find((r) => r.textContent!.includes(text))!;
  const cellText = (r: HTMLElement, test: string) => r.querySelector(`[data-test=${test}]`)?.textContent?.trim();

  it('shows the process, kind and date of each report, in the interface language', async () => {
    const w = await mountPage();
    const report = row('Chatter-1.ips');
    expect(cellText(report, 'crash-process')).toBe('Chatter');
    expect(cellText(report, 'crash-type')).toBe('Crash');
    const local = new Date(Date.UTC(2026, 11, 30, 10, 15, 0));
    expect(cellText(report, 'crash-date')).toBe(
      `2026-12-30 ${String(local.getHours()).padStart(2, '0')}:${String(local.getMinutes()).padStart(2, '0')}:00`,
    );
    expect(cellText(row('system.log'), 'crash-type')).toBe('Log');
    expect(cellText(row('system.log'), 'crash-process')).toBe('');
    const headers = [...document.querySelectorAll('[data-test=files-table] thead th')].map((h) => h.textContent!.trim());
    expect(headers).toEqual(expect.arrayContaining(['Path', 'Process', 'Type', 'Date']));
    i18n.global.locale.value = 'zh-CN';
    await flushPromises();
    expect(cellText(row('Chatter-1.ips'), 'crash-type')).toBe('崩溃');
    expect(cellText(row('system.log'), 'crash-type')).toBe('日志');
    w.unmount();
  });

  it('reads a report on a single click, opens a folder, and leaves a ticked box alone', async () => {
    const w = await mountPage();
    row('system.log').querySelector<HTMLElement>('.el-checkbox__original')!.click();
    await flushPromises();
    expect(be.calls.filter((c) => c.id === Method.ReportFileView)).toHaveLength(0);
    row('Chatter-1.ips').querySelector<HTMLElement>('[data-test=crash-type]')!.click();
    await waitFor(() => document.querySelector('[data-test=crash-text]')?.textContent === 'Incident Identifier: INC-1');
    expect(be.calls.filter((c) => c.id === Method.ReportFileView).map((c) => c.args)).toEqual([['./Chatter-1.ips']]);
    row('Retired').querySelector<HTMLElement>('[data-test=files-name]')!.click();
    await waitFor(() => document.querySelector('[data-test=files-path]')?.textContent === './Retired');
    expect(be.calls.filter((c) => c.id === Method.CrashReportList).map((c) => c.args[0])).toEqual(['.', './Retired']);
    w.unmount();
  });
});
