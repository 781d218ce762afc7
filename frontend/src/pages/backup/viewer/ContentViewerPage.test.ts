// @vitest-environment jsdom
// The viewer page around its views: the health export's note on what each
// format carries, shown for health only.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createMemoryHistory, createRouter } from 'vue-router';
import { Method } from '../../../bridge/methods';
import { i18n } from '../../../locales';
import { ok, useTestBackend } from '../../../testing/backend';
import { VIEWER_ROUTE, viewerLocation } from '../unbackRows';
import ContentViewerPage from './ContentViewerPage.vue';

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
});
