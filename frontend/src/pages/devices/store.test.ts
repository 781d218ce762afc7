// The device store's selection rules against a real HTTP back end: automatic
// selection after a list refresh, and only the latest selection answer counts.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { configureBridge } from '../../bridge/call';
import { Method } from '../../bridge/methods';
import { useDeviceStore, type DeviceListEntry } from '../../stores/device';
import { ok, startBackend, type TestBackend } from '../../testing/backend';

let be: TestBackend;
beforeAll(async () => {
  be = await startBackend();
  configureBridge({ baseUrl: be.url, failedText: () => 'CALL_FAILED' });
});
afterAll(() => be.close());
beforeEach(() => {
  setActivePinia(createPinia());
  be.calls.length = 0;
  be.handlers.clear();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const entry = (id: number, serial: string, type = 'USB'): DeviceListEntry => ({
  DeviceID: id,
  Properties: { ConnectionType: type, SerialNumber: serial, DeviceName: serial },
});
const selects = () => be.calls.filter((c) => c.id === Method.SelectDeviceById).map((c) => c.args[0]);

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
