// The content viewer's store: which kinds the page reads itself, and a read
// of one kind that comes back after the user moved to a kind whose view reads
// the tree itself.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Method } from '../../../bridge/methods';
import { ok, useTestBackend, waitFor, type CallAnswer } from '../../../testing/backend';
import { useViewerStore } from './store';

const be = useTestBackend();
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const TREE = '/b/rec_unback';
const reads = () => be.calls.filter((c) => c.id === Method.ReadUnbackData).map((c) => c.args);

describe('content viewer store', () => {
  it.each([
    ['sms', true],
    ['photos', true],
    ['calendar', true],
    ['notes', false],
    ['keychain', false],
    ['safari-tabs', false],
    ['wechat', false],
  ])('for %s reads the rows itself: %s', async (kind, readsItself) => {
    be.handlers.set(Method.ReadUnbackData, () => ok([{ ID: 1 }]));
    const store = useViewerStore(() => TREE, () => kind);
    await store.load();
    expect(reads()).toEqual(readsItself ? [[TREE, kind]] : []);
    expect(store.rows.value).toEqual(readsItself ? [{ ID: 1 }] : []);
    expect(store.loading.value).toBe(false);
  });

  it('drops the rows of a kind left before they came', async () => {
    const waiting: ((a: CallAnswer) => void)[] = [];
    be.handlers.set(Method.ReadUnbackData, () => new Promise<CallAnswer>((r) => waiting.push(r)));
    let kind = 'sms';
    const store = useViewerStore(() => TREE, () => kind);
    const first = store.load();
    await waitFor(() => waiting.length === 1);
    kind = 'notes';
    await store.load();
    waiting[0](ok([{ ID: 1 }]));
    await first;
    expect(store.rows.value).toEqual([]);
    expect(store.loading.value).toBe(false);
  });

  it('asks for a contact picture of the tree it shows, through a fresh cache for each read', async () => {
    be.handlers.set(Method.ReadUnbackData, () => ok([]));
    be.handlers.set(Method.ReadUnbackContactAvatar, () => ok('data:image/png;base64,AA=='));
    const store = useViewerStore(() => TREE, () => 'contacts');
    const before = store.caches.avatars;
    await store.load();
    expect(store.caches.avatars).not.toBe(before);
    expect(await store.caches.avatars.get(5)).toBe('data:image/png;base64,AA==');
    expect(be.calls.filter((c) => c.id === Method.ReadUnbackContactAvatar).map((c) => c.args)).toEqual([[TREE, 5]]);
  });
});
