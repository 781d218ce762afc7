// @vitest-environment jsdom
// The viewer page around its views: the health export's note on what each
// format carries, shown for health only; the records it read passed on as
// they are.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { isReactive } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createMemoryHistory, createRouter } from 'vue-router';
import { Method } from '../../../bridge/methods';
import { i18n } from '../../../locales';
import { ok, useTestBackend } from '../../../testing/backend';
import { VIEWER_ROUTE, viewerLocation } from '../unbackRows';
import ContentViewerPage from './ContentViewerPage.vue';
import MessagesPane from './MessagesPane.vue';

const be = useTestBackend();
beforeEach(() => {
  document.body.innerHTML = '';
  i18n.global.locale.value = 'en-US';
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

async function mountOn(kind: string) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: VIEWER_ROUTE, component: ContentViewerPage }] });
  await router.push(viewerLocation('/b/rec_unback', kind, false));
  await router.isReady();
  const w = mount(ContentViewerPage, { global: { plugins: [i18n, ElementPlus, router] }, attachTo: document.body });
  await flushPromises();
  return w;
}

describe('content viewer page', () => {
  it('tells what each health export format holds, for health only', async () => {
    be.handlers.set(Method.ReadUnbackData, () => ok([]));
    let w = await mountOn('health');
    const hint = () => document.querySelector('[data-test=health-export-hint]')?.textContent?.trim();
    expect(hint()).toBe('Export note: Excel includes Daily, Weekly, and Monthly sheets; CSV / TXT / JSON / SQL export daily details only.');
    w.unmount();
    w = await mountOn('calendar');
    expect(document.querySelector('[data-test=pane-calendar]')).not.toBeNull();
    expect(hint()).toBeUndefined();
    w.unmount();
  });

  // A list of 100,000 messages grouped through deep proxies takes ten times
  // as long as the plain records it is.
  it('hands the records it read to the messages view as they came, without proxies', async () => {
    const rows = [1, 2, 3].map((ID) => ({ ID, Text: `m${ID}`, Peer: ID === 3 ? 'Bo' : 'Al', Sender: '', Receiver: '', IsFromMe: false, Service: 'SMS', Date: ID, PluginApp: '', RichTitle: '' }));
    be.handlers.set(Method.ReadUnbackData, () => ok(rows));
    const w = await mountOn('sms');
    await vi.waitFor(() => expect(document.querySelectorAll('[data-test=sms-conversation]').length).toBe(2));
    const pane = w.findComponent(MessagesPane);
    expect(pane.props('rows').map((m: { ID: number }) => m.ID)).toEqual([1, 2, 3]);
    expect(isReactive(pane.props('rows'))).toBe(false);
    expect(isReactive(pane.props('rows')[0])).toBe(false);
    // The opened conversation is the one marked, its messages shown.
    const list = () => [...document.querySelectorAll('[data-test=sms-conversation]')];
    (list()[1] as HTMLElement).click();
    await flushPromises();
    expect(list().map((e) => e.classList.contains('is-current'))).toEqual([false, true]);
    expect([...document.querySelectorAll('[data-test=sms-message]')].map((e) => e.textContent)).toEqual([expect.stringContaining('m1'), expect.stringContaining('m2')]);
    w.unmount();
  });
});
