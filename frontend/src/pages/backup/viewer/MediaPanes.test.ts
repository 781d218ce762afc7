// @vitest-environment jsdom
// The photos and voice-memo panes against a small back end: the batch tip
// of a large selection, the selection handed to the export, and a memo
// answer that arrives after another row was picked.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { configureBridge } from '../../../bridge/call';
import { Method } from '../../../bridge/methods';
import { i18n } from '../../../locales';
import { ok, startBackend, waitFor, type TestBackend } from '../../../testing/backend';
import PhotosPane from './PhotosPane.vue';
import VoiceMemosPane from './VoiceMemosPane.vue';
import type { PhotoRow, VoiceMemoRow } from './media';

let be: TestBackend;
beforeAll(async () => {
  be = await startBackend();
  configureBridge({ baseUrl: be.url, failedText: () => 'CALL_FAILED' });
  // jsdom has no layout: every observed cell counts as in view at once.
  class SeeAll {
    constructor(private readonly cb: (e: { isIntersecting: boolean; target: Element }[]) => void) {}
    observe(target: Element) {
      this.cb([{ isIntersecting: true, target }]);
    }
    unobserve() {}
    disconnect() {}
  }
  vi.stubGlobal('IntersectionObserver', SeeAll);
});
afterAll(() => be.close());
beforeEach(() => {
  be.calls.length = 0;
  be.handlers.clear();
  document.body.innerHTML = '';
  i18n.global.locale.value = 'en-US';
});

const global = { plugins: [i18n, ElementPlus] };
const photo = (ID: number, Size: number): PhotoRow => ({
  ID, Filename: `IMG_${ID}.JPG`, OriginalName: '', Directory: 'DCIM/100APPLE', Date: 0, Width: 1, Height: 1,
  Size, Duration: 0, Kind: 0, IsLive: false, LivePlayable: false,
});
const q = (sel: string) => document.querySelector(sel) as HTMLElement | null;

describe('photos pane', () => {
  it('asks once per asset, hands on the selection and tips above 1 GiB', async () => {
    be.handlers.set(Method.ReadUnbackPhotoThumbnail, () => ok(''));
    const rows = [photo(1, 600 * 2 ** 20), photo(2, 600 * 2 ** 20), photo(3, 1)];
    const w = mount(PhotosPane, { props: { rows, unbackPath: '/b' }, global, attachTo: document.body });
    await waitFor(() => document.querySelectorAll('[data-test=photo-placeholder]').length === 3);
    expect(be.calls.filter((c) => c.id === Method.ReadUnbackPhotoThumbnail).map((c) => c.args)).toEqual([
      ['/b', 'DCIM/100APPLE', 'IMG_1.JPG'],
      ['/b', 'DCIM/100APPLE', 'IMG_2.JPG'],
      ['/b', 'DCIM/100APPLE', 'IMG_3.JPG'],
    ]);
    const cells = [...document.querySelectorAll('[data-cell]')] as HTMLElement[];
    cells[0].click();
    await flushPromises();
    expect(q('[data-test=photo-batch-tip]')).toBeNull();
    cells[1].click();
    await flushPromises();
    expect(q('[data-test=photo-batch-tip]')).not.toBeNull();
    const emitted = w.emitted('select') as PhotoRow[][][];
    expect(emitted.at(-1)?.[0].map((p) => p.ID)).toEqual([1, 2]);
    w.unmount();
  });
});

describe('voice memos pane', () => {
  it('plays the row picked last, whatever answer comes late', async () => {
    const memo = (ID: number, Path: string): VoiceMemoRow => ({ ID, Title: `m${ID}`, Folder: '', Duration: 3, Date: 0, Path });
    let releaseSlow: () => void = () => undefined;
    be.handlers.set(Method.ReadUnbackVoiceMemoAudio, async (args) => {
      if (args[1] === 'slow.m4a') await new Promise<void>((r) => (releaseSlow = r));
      return ok(`data:audio/mp4;base64,${args[1] === 'slow.m4a' ? 'U0xPVw==' : 'RkFTVA=='}`);
    });
    const w = mount(VoiceMemosPane, {
      props: { rows: [memo(1, 'slow.m4a'), memo(2, 'fast.m4a'), memo(3, '')], unbackPath: '/b' },
      global,
      attachTo: document.body,
    });
    const rows = () => [...document.querySelectorAll('[data-test=memo-row]')] as HTMLElement[];
    rows()[0].click();
    await waitFor(() => be.calls.some((c) => c.id === Method.ReadUnbackVoiceMemoAudio));
    rows()[1].click();
    await waitFor(() => q('[data-test=memo-audio]') !== null);
    releaseSlow();
    await new Promise((r) => setTimeout(r, 50));
    await flushPromises();
    expect(q('[data-test=memo-audio]')?.getAttribute('src')).toBe('data:audio/mp4;base64,RkFTVA==');
    // A row without a file asks nothing and shows the failure text.
    const asked = be.calls.length;
    rows()[2].click();
    await flushPromises();
    expect(be.calls.length).toBe(asked);
    expect(q('[data-test=memo-failed]')).not.toBeNull();
    w.unmount();
  });
});
