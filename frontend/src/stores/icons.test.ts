import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ICON_PENDING_LIMIT_MS, IconStore, requestable } from './icons';

interface Call {
  ids: string[];
  force: boolean;
  resolve: (data: { icons?: Record<string, string>; pending?: string[] | null }) => void;
}

function setUp() {
  const calls: Call[] = [];
  let emit: (p: unknown) => void = () => undefined;
  const store = new IconStore({
    getAppIcons: (ids, force) =>
      new Promise((res) => calls.push({ ids, force, resolve: (Data) => res({ Status: 0, Data, Error: '' } as never) })),
    onUpdate: (h) => {
      emit = h;
      return () => undefined;
    },
  });
  return { store, calls, emit: (p: unknown) => emit(p) };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const ids = (n: number, prefix = 'com.x.a') => Array.from({ length: n }, (_, i) => `${prefix}${i}`);

describe('icon store', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('gathers requests for 16 ms and sends at most 60 per call, refreshes last', async () => {
    const { store, calls } = setUp();
    store.request(ids(70));
    store.request(['com.x.force'], true);
    await vi.advanceTimersByTimeAsync(15);
    expect(calls).toHaveLength(0);
    store.request(['com.x.late']); // within the same window
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(1);
    expect(calls[0].ids).toHaveLength(60);
    expect(calls[0].force).toBe(false);
    calls[0].resolve({ icons: {} });
    await settle();
    expect(calls[1].ids).toEqual([...ids(70).slice(60), 'com.x.late']);
    calls[1].resolve({ icons: {} });
    await settle();
    expect(calls[2]).toMatchObject({ ids: ['com.x.force'], force: true });
  });

  it('never asks for identifiers that are no bundle identifiers', () => {
    const cases: [string, boolean][] = [
      ['com.x.app', true],
      ['nodot', false],
      ['com.x app', false],
      ['com.x.\tapp', false],
      ['Unspecified_12', false],
      ['Unspecified_12.x', true],
    ];
    for (const [id, ok] of cases) expect(requestable(id), id).toBe(ok);
  });

  it('pending icons arrive by the update, or are given up after 25 s', async () => {
    const { store, calls, emit } = setUp();
    store.request(['com.x.a', 'com.x.b', 'com.x.c', 'com.x.d']);
    await vi.advanceTimersByTimeAsync(16);
    calls[0].resolve({ icons: { 'com.x.a': '/i/a.png' }, pending: ['com.x.b', 'com.x.c'] });
    await settle();
    expect(store.icon('com.x.a')).toBe('/i/a.png');
    expect(store.urls.value['com.x.d']).toBeNull(); // neither icon nor pending: no icon
    expect('com.x.b' in store.urls.value).toBe(false); // still waiting
    emit({ icons: { 'com.x.b': '/i/b.png' }, done: ['com.x.b'] });
    expect(store.icon('com.x.b')).toBe('/i/b.png');
    await vi.advanceTimersByTimeAsync(ICON_PENDING_LIMIT_MS - 1);
    expect('com.x.c' in store.urls.value).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.urls.value['com.x.c']).toBeNull();
    // A late "done" after the give-up changes nothing.
    emit({ icons: { 'com.x.c': '/i/c.png' }, done: ['com.x.c'] });
    expect(store.urls.value['com.x.c']).toBeNull();
  });

  it('hot updates replace known icons only', async () => {
    const { store, calls, emit } = setUp();
    store.request(['com.x.a', 'com.x.none']);
    await vi.advanceTimersByTimeAsync(16);
    calls[0].resolve({ icons: { 'com.x.a': '/i/a.png' } });
    await settle();
    emit({ icons: { 'com.x.a': '/i/a2.png', 'com.x.none': '/i/n.png', 'com.x.other': '/i/o.png' }, hot: true });
    expect(store.icon('com.x.a')).toBe('/i/a2.png');
    expect(store.icon('com.x.none')).toBe('/i/n.png');
    expect('com.x.other' in store.urls.value).toBe(false);
  });

  it('a URL shared by three or more apps is not shown', async () => {
    const { store, calls } = setUp();
    store.request(['com.x.a', 'com.x.b', 'com.x.c', 'com.x.d', 'com.x.e']);
    await vi.advanceTimersByTimeAsync(16);
    calls[0].resolve({
      icons: { 'com.x.a': '/g.png', 'com.x.b': '/g.png', 'com.x.c': '/g.png', 'com.x.d': '/two.png', 'com.x.e': '/two.png' },
    });
    await settle();
    expect(store.icon('com.x.a')).toBeUndefined();
    expect(store.icon('com.x.c')).toBeUndefined();
    expect(store.icon('com.x.d')).toBe('/two.png'); // two apps may share one
  });

  it('an image the browser could not load shows as none until a hot update offers it again', async () => {
    const { store, calls, emit } = setUp();
    store.request(['com.x.a', 'com.x.b', 'com.x.c']);
    await vi.advanceTimersByTimeAsync(16);
    calls[0].resolve({ icons: { 'com.x.a': '/i/bad.png', 'com.x.b': '/i/bad.png', 'com.x.c': '/i/c.png' } });
    await settle();
    store.failed('/i/bad.png');
    expect(['com.x.a', 'com.x.b', 'com.x.c'].map((id) => store.icon(id))).toEqual([undefined, undefined, '/i/c.png']);
    store.request(['com.x.a']); // known: not asked again
    await vi.advanceTimersByTimeAsync(16);
    expect(calls).toHaveLength(1);
    emit({ icons: { 'com.x.a': '/i/bad.png' }, hot: true });
    expect(store.icon('com.x.a')).toBe('/i/bad.png');
  });

  it('another device empties the store and ignores earlier answers and updates', async () => {
    const { store, calls, emit } = setUp();
    store.setDevice('SERIAL1');
    store.request(['com.x.a', 'com.x.p']);
    await vi.advanceTimersByTimeAsync(16);
    store.setDevice('SERIAL2');
    calls[0].resolve({ icons: { 'com.x.a': '/i/a.png' }, pending: ['com.x.p'] });
    await settle();
    expect(store.urls.value).toEqual({});
    emit({ icons: { 'com.x.p': '/i/p.png' }, done: ['com.x.p'] });
    expect(store.urls.value).toEqual({});
    store.request(['com.x.a']); // asked again for the new device
    await vi.advanceTimersByTimeAsync(16);
    expect(calls).toHaveLength(2);
  });
});
