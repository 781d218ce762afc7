// @vitest-environment jsdom
// The user-file page's actions against a small back end: each one records
// its usage event, then sends its own call with the current folder and the
// ticked rows.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { ok, useTestBackend, waitFor } from '../../testing/backend';
import UserFiles from './UserFiles.vue';

const be = useTestBackend();
beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  document.body.innerHTML = '';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const entry = (Name: string, Type = 'S_IFREG') => ({ Name, Type, Mode: 0, Size: 10, Blocks: 1, Nlink: 1, MTimeNs: 0, BTimeNs: 0, LinkTarget: '' });
const el = (sel: string) => document.querySelector(sel) as HTMLElement;
const click = async (sel: string) => {
  el(sel).click();
  await flushPromises();
};
const confirmBox = async () => {
  await waitFor(() => !!document.querySelector('.el-message-box .el-button--primary'));
  await click('.el-message-box .el-button--primary');
};
const tickFirstRow = () => click('[data-test=files-table] tbody tr .el-checkbox__original');

const actions: [string, () => Promise<void>, number, unknown[]][] = [
  [
    'create-folder',
    async () => {
      await click('[data-test=files-new-folder]');
      await waitFor(() => !!document.querySelector('.el-message-box__input input'));
      const input = el('.el-message-box__input input') as HTMLInputElement;
      input.value = 'Notes';
      input.dispatchEvent(new Event('input'));
      await flushPromises();
      await confirmBox();
    },
    Method.MakeDir,
    ['./Notes'],
  ],
  [
    'delete',
    async () => {
      await tickFirstRow();
      await click('[data-test=files-delete]');
      await confirmBox();
    },
    Method.Remove,
    [['./a.txt']],
  ],
  [
    'clear-empty-file',
    async () => {
      await click('[data-test=files-clear]');
      await confirmBox();
    },
    Method.RemoveEmptyDir,
    ['.'],
  ],
  [
    'import-file',
    async () => {
      await click('[data-test=files-import]');
      await waitFor(() => be.calls.some((c) => c.id === Method.OpenMultipleFilesDialog));
      expect(be.calls.find((c) => c.id === Method.OpenMultipleFilesDialog)!.args).toEqual([[]]);
    },
    Method.FileToMobile,
    ['.', ['/pc/x.jpg']],
  ],
  [
    'export',
    async () => {
      await tickFirstRow();
      await click('[data-test=files-save]');
    },
    Method.FileToPC,
    [['./a.txt'], '/pc/out'],
  ],
];

describe('user-file actions', () => {
  it.each(actions)('%s: usage event, then its call', async (usage, act, method, args) => {
    be.handlers.set(Method.ListDirAfc, () => ok([entry('a.txt')]));
    be.handlers.set(Method.OpenMultipleFilesDialog, () => ok(['/pc/x.jpg']));
    be.handlers.set(Method.OpenDirectoryDialog, () => ok('/pc/out'));
    be.handlers.set(Method.LogEvent, () => ok());
    for (const m of [Method.MakeDir, Method.Remove, Method.RemoveEmptyDir, Method.FileToMobile, Method.FileToPC]) be.handlers.set(m, () => ok());
    const w = mount(UserFiles, { global: { plugins: [i18n, ElementPlus] }, attachTo: document.body });
    await waitFor(() => document.querySelectorAll('[data-test=files-name]').length === 1);
    await act();
    await waitFor(() => be.calls.some((c) => c.id === method));
    const ids = be.calls.map((c) => c.id);
    expect(be.calls.filter((c) => c.id === Method.LogEvent).map((c) => c.args)).toEqual([['user-file', usage]]);
    expect(ids.indexOf(Method.LogEvent)).toBeLessThan(ids.indexOf(method));
    expect(be.calls.find((c) => c.id === method)!.args).toEqual(args);
    w.unmount();
  });
});
