// @vitest-environment jsdom
// The console's keyword against a small back end: typed while the console
// runs, it reaches the back end once the typing pauses, without Enter and
// while the field keeps the focus; before a start it only goes with the start.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createPinia } from 'pinia';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { ok, useTestBackend, waitFor } from '../../testing/backend';
import ConsoleLogPage from './ConsoleLogPage.vue';
import { KEYWORD_SETTLE_MS } from './lines';

const be = useTestBackend();
beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  document.body.innerHTML = '';
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  for (const m of [Method.StartConsoleListener, Method.ChangeKeyOrPid, Method.LogListenerClose, Method.LogEvent])
    be.handlers.set(m, () => ok());
});

const el = (sel: string) => document.querySelector(sel) as HTMLElement;
const keywordInput = () => el('input[data-test=console-keyword], [data-test=console-keyword] input') as HTMLInputElement;
const argsOf = (id: number) => be.calls.filter((c) => c.id === id).map((c) => c.args);
const type = async (text: string) => {
  keywordInput().value = text;
  keywordInput().dispatchEvent(new Event('input'));
  await flushPromises();
};

describe('console keyword', () => {
  it('a keyword typed while the console runs applies once the typing pauses', async () => {
    const w = mount(ConsoleLogPage, { global: { plugins: [createPinia(), i18n, ElementPlus] }, attachTo: document.body });
    await type('nothing yet');
    await new Promise((r) => setTimeout(r, KEYWORD_SETTLE_MS + 100));
    expect(argsOf(Method.ChangeKeyOrPid)).toEqual([]);
    el('[data-test=console-start]').click();
    await waitFor(() => !!document.querySelector('[data-test=console-stop]'));
    expect(argsOf(Method.StartConsoleListener)).toEqual([['', '', 'nothing yet', true]]);
    await type('ev');
    await new Promise((r) => setTimeout(r, KEYWORD_SETTLE_MS / 4));
    await type('even');
    await waitFor(() => argsOf(Method.ChangeKeyOrPid).length > 0);
    await new Promise((r) => setTimeout(r, KEYWORD_SETTLE_MS + 100));
    // Once, with the whole word, though no change event came.
    expect(argsOf(Method.ChangeKeyOrPid)).toEqual([['even', '']]);
    w.unmount();
  });
});
