// @vitest-environment jsdom
// Installing from the user-app page against a small back end: one waiting
// line with the device's progress for this package, and the bar's rules.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createPinia } from 'pinia';
import { createMemoryHistory, createRouter } from 'vue-router';
import { events } from '../../bridge';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { ok, useTestBackend, waitFor } from '../../testing/backend';
import AppList from './AppList.vue';
import { nextInstallPercent } from './install';

const be = useTestBackend();
beforeEach(() => {
  i18n.global.locale.value = 'en-US';
  document.body.innerHTML = '';
  be.streams.length = 0;
  be.streamOpens = 0;
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => events.stop());

const progress = (Path: string, Percent: number) =>
  `event: appInstallProgress\ndata: ${JSON.stringify({ Path, Percent, Status: 'Installing' })}\n\n`;
const el = (sel: string) => document.querySelector(sel) as HTMLElement | null;

describe('app install', () => {
  it('shows one waiting line with the progress of its own package', async () => {
    const pkg = '/home/u/Fresh.ipa';
    let seen: { line: number; texts: number; bar: string | undefined } | null = null;
    be.handlers.set(Method.ListApp, () => ok([]));
    be.handlers.set(Method.GetUserAppSizes, () => ok({}));
    be.handlers.set(Method.LogEvent, () => ok());
    be.handlers.set(Method.OpenFileDialog, () => ok(pkg));
    be.handlers.set(Method.InstallApp, async () => {
      // Another window's install, then this one's, then a late lower value.
      be.streams.push({ chunks: [progress('/elsewhere/Other.ipa', 90), progress(pkg, 40), progress(pkg, 65), progress(pkg, 30)], hold: true });
      events.start();
      await waitFor(() => el('[data-test=app-install-progress]')?.textContent?.includes('65%') === true);
      await new Promise((r) => setTimeout(r, 50));
      seen = {
        line: document.querySelectorAll('[data-test=app-installing]').length,
        texts: document.body.textContent?.split('Installing the app, please wait...').length ?? 0,
        bar: el('[data-test=app-install-progress]')?.textContent?.trim(),
      };
      return ok();
    });
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { template: '<div/>' } }] });
    const w = mount(AppList, { props: { kind: 'user' }, global: { plugins: [createPinia(), i18n, ElementPlus, router] }, attachTo: document.body });
    await flushPromises();
    el('[data-test=app-install]')!.click();
    await waitFor(() => seen !== null);
    // The text once (split in two pieces), the bar at this package's highest value.
    expect(seen).toEqual({ line: 1, texts: 2, bar: '65%' });
    await waitFor(() => el('[data-test=app-installing]') === null);
    w.unmount();
  });

  it.each([
    [0, { Path: 'a.ipa', Percent: 10 }, 10],
    [50, { Path: 'a.ipa', Percent: 20 }, 50],
    [50, { Path: 'a.ipa', Percent: 140 }, 100],
    [10, { Path: 'b.ipa', Percent: 90 }, 10],
    [10, { Path: 'a.ipa', Percent: '90' }, 10],
    [10, { Path: 'a.ipa', Percent: Number.NaN }, 10],
    [10, null, 10],
  ])('from %s, the event %j gives %s', (shown, payload, want) => {
    expect(nextInstallPercent(shown, 'a.ipa', payload)).toBe(want);
  });
});
