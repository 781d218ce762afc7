// The device store's selection rules against a real HTTP back end: automatic
// selection after a list refresh, and only the latest selection answer counts.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { call, events } from '../../bridge';
import { configureBridge } from '../../bridge/call';
import { Method } from '../../bridge/methods';
import { useDeviceStore } from '../../stores/device';
import { ok, startBackend, waitFor, type TestBackend } from '../../testing/backend';
import type { DeviceListEntry } from '../../bridge/replies';

let be: TestBackend;
beforeAll(async () => {
  be = await startBackend();
  configureBridge({ baseUrl: be.url, failedText: () => 'CALL_FAILED' });
});
afterAll(() => be.close());
beforeEach(() => {
  setActivePinia(createPinia());
  be.calls.length = 0;
  be.scopes.length = 0;
  be.streams.length = 0;
  be.streamOpens = 0;
  be.handlers.clear();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);  // the stream's end when a test stops it
});

const entry = (id: number, serial: string, type = 'USB', state?: string): DeviceListEntry => ({
  DeviceID: id,
  Properties: { ConnectionType: type, SerialNumber: serial, DeviceName: serial, ...(state ? { DeviceState: state } : {}) },
});
const selects = () => be.calls.filter((c) => c.id === Method.SelectDeviceById).map((c) => c.args[0]);
const selectScopes = () => be.calls.flatMap((c, i) => (c.id === Method.SelectDeviceById ? [be.scopes[i]] : []));
const announce = (e: DeviceListEntry | null) => `event: event_DeviceSelected\ndata: ${JSON.stringify(e)}\n\n`;

describe('automatic selection', () => {
  it('selects the first USB entry when nothing is active', async () => {
    be.handlers.set(Method.ListDevices, () => ok({ DeviceList: [entry(1, 'A', 'Network'), entry(2, 'B')] }));
    be.handlers.set(Method.SelectDeviceById, (a) => ok(entry(a[0] as number, 'B')));
    const d = useDeviceStore();
    await d.refreshList();
    expect(selects()).toEqual([2]);
    expect(d.active?.DeviceID).toBe(2);
  });

  it('keeps the active entry without a new call; moves to the USB entry of the same device; clears when gone', async () => {
    const d = useDeviceStore();
    d.active = entry(5, 'X', 'Network');
    be.handlers.set(Method.ListDevices, () => ok({ DeviceList: [entry(5, 'X', 'Network'), entry(6, 'Y')] }));
    await d.refreshList();
    expect(selects()).toEqual([]);
    expect(d.active?.DeviceID).toBe(5);

    be.handlers.set(Method.ListDevices, () => ok({ DeviceList: [entry(7, 'X'), entry(6, 'Y')] }));
    be.handlers.set(Method.SelectDeviceById, (a) => ok(entry(a[0] as number, 'X')));
    await d.refreshList();
    expect(selects()).toEqual([7]);

    be.handlers.set(Method.ListDevices, () => ok({ DeviceList: [] }));
    await d.refreshList();
    expect(d.active).toBeNull();
  });

  it('opening the selector refreshes without selecting', async () => {
    be.handlers.set(Method.ListDevices, () => ok({ DeviceList: [entry(2, 'B')] }));
    const d = useDeviceStore();
    await d.refreshList(false);
    expect(selects()).toEqual([]);
    expect(d.active).toBeNull();
  });
});

describe('selection answers', () => {
  it('applies only the answer to the latest request', async () => {
    let releaseSlow: () => void = () => undefined;
    be.handlers.set(Method.SelectDeviceById, async (a) => {
      if (a[0] === 1) await new Promise<void>((r) => (releaseSlow = r));
      return ok(entry(a[0] as number, `S${a[0]}`));
    });
    const d = useDeviceStore();
    const slow = d.select(entry(1, 'S1'));
    await new Promise((r) => setTimeout(r, 30));
    await d.select(entry(2, 'S2'));
    releaseSlow();
    await slow;
    expect(d.active?.DeviceID).toBe(2);
  });

  it('a failed selection leaves no active device', async () => {
    be.handlers.set(Method.SelectDeviceById, () => ({ envelope: { Status: 1, Data: 'gone', Error: 'device not found' } }));
    const d = useDeviceStore();
    d.active = entry(3, 'Z');
    await d.select(entry(4, 'Q'));
    expect(d.active).toBeNull();
  });

  it('keeps the major version of the sheet', () => {
    const d = useDeviceStore();
    d.setInfo({ ProductVersion: '16.7.8' });
    expect(d.majorVersion).toBe(16);
    d.setInfo({ ProductVersion: 'x' });
    expect(d.majorVersion).toBeNull();
  });
});

describe('one selection for every window', () => {
  it('picks the best answering USB device, in a call of the page itself from a page that shows none', async () => {
    const answering = [entry(1, 'S', 'USB', 'unresponsive'), entry(2, 'L', 'USB', 'locked'), entry(4, 'W', 'Network', 'ready')];
    const d = useDeviceStore();
    // The back end answers with its own entry, without the state: the page keeps the list's.
    be.handlers.set(Method.SelectDeviceById, (a) => {
      const listed = d.list.find((e) => e.DeviceID === a[0])!;
      return ok({ ...listed, Properties: { ...listed.Properties, DeviceState: undefined } });
    });
    d.followSelection()();  // the page has said what it shows (nothing), no stream needed
    for (const [list, picked] of [
      [[...answering, entry(3, 'R', 'USB', 'ready')], [3]],
      [answering, [2]],  // no ready USB device: the locked one, never the stuck one
      [[entry(1, 'S', 'USB', 'unresponsive'), entry(4, 'W', 'Network', 'ready')], []],
    ] as const) {
      be.calls.length = 0;
      be.scopes.length = 0;
      d.setActive(null);
      be.handlers.set(Method.ListDevices, () => ok({ DeviceList: list }));
      await d.refreshList();
      expect(selects()).toEqual(picked);
      for (const scope of selectScopes()) expect(scope).toEqual({ device: '""', automatic: '1' });
      if (picked.length) expect(d.active).toBe(d.list.find((e) => e.DeviceID === picked[0]));
    }
    expect(d.active).toBeNull();
  });

  it("the user's choice is no automatic call, and later calls say which device the page shows", async () => {
    be.handlers.set(Method.SelectDeviceById, (a) => ok(entry(a[0] as number, 'B')));
    be.handlers.set(Method.DeviceInfo, () => ok({}));
    const d = useDeviceStore();
    await d.select(entry(2, 'B'));
    await call('DeviceInfo');
    expect(be.scopes.map((s) => s.automatic)).toEqual([undefined, undefined]);
    expect(be.scopes[1].device).toBe('"B"');
  });

  it('follows the announcements, and an answer that comes after one is dropped', async () => {
    const d = useDeviceStore();
    d.list = [entry(1, 'A'), entry(2, 'B')];
    // This window's pick of A is answered only once the back end has
    // announced B, chosen meanwhile in another window.
    be.streams.push({ chunks: [announce(entry(2, 'B'))], hold: true });
    be.handlers.set(Method.SelectDeviceById, async () => {
      await waitFor(() => d.active?.DeviceID === 2);
      return ok(entry(1, 'A'));
    });
    be.handlers.set(Method.ListDevices, () => ok({ DeviceList: [entry(1, 'A'), entry(2, 'B'), entry(9, 'N')] }));
    const stop = d.followSelection();
    events.start();
    try {
      await d.select(entry(1, 'A'));
      expect(d.active?.DeviceID).toBe(2);
      expect(d.active).toBe(d.list[1]);  // the listed entry, with its state and model
    } finally {
      events.stop();
      stop();
    }
    // A device the list does not hold yet brings a refresh; nothing selected clears the page.
    be.streams.push({ chunks: [announce(entry(9, 'N')), announce(null)], hold: true });
    const stop2 = d.followSelection();
    events.start();
    try {
      await waitFor(() => be.calls.some((c) => c.id === Method.ListDevices) && d.active === null);
      expect(d.list.map((e) => e.DeviceID)).toEqual([1, 2, 9]);
    } finally {
      events.stop();
      stop2();
    }
  });
});
