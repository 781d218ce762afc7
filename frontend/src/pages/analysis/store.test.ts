// The archive context of a date against a small back end: the offset of the
// day comes from the archive, else from the selected device's own sheet, else
// from the computer.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { configureBridge } from '../../bridge/call';
import { Method } from '../../bridge/methods';
import { fail, ok, startBackend, type TestBackend } from '../../testing/backend';
import { useDeviceStore } from '../../stores/device';
import { useAnalysisStore } from './store';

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
  be.handlers.set(Method.GetBatteryShutdownsFromFile, () => ok([]));
});

const MAY1_UTC = Date.UTC(2024, 4, 1) / 1000;
const deviceInfoCalls = () => be.calls.filter((c) => c.id === Method.DeviceInfo).length;

function zone(over: Record<string, unknown>) {
  be.handlers.set(Method.GetArchiveTimezone, () =>
    ok({ Found: false, OffsetSeconds: 0, WindowStartSec: 0, WindowEndSec: 0, DataEndSec: 0, ...over }),
  );
}

function store(serial = 'SN-1') {
  const s = useAnalysisStore();
  s.follow(serial);
  s.date = '2024-05-01';
  return s;
}

describe('archive context offset', () => {
  it("takes the archive's offset when it has one and asks the device nothing", async () => {
    zone({ Found: true, OffsetSeconds: 28800, WindowStartSec: MAY1_UTC - 28800, WindowEndSec: MAY1_UTC - 28800 + 86399 });
    const ctx = await store().contextFor('2024-05-01');
    expect(ctx.offsetMinutes).toBe(480);
    expect(ctx.windowStart).toBe(MAY1_UTC - 28800);
    expect(deviceInfoCalls()).toBe(0);
  });

  it("falls back to the selected device's sheet, not the computer's zone", async () => {
    zone({ WindowStartSec: MAY1_UTC, WindowEndSec: MAY1_UTC + 86399 });
    useDeviceStore().setInfo({ SerialNumber: 'SN-1', TimeZoneOffsetFromUTC: -18000 });
    const ctx = await store().contextFor('2024-05-01');
    expect(ctx.offsetMinutes).toBe(-300);
    // The archive's own window stays.
    expect(ctx.windowStart).toBe(MAY1_UTC);
    expect(deviceInfoCalls()).toBe(0);
  });

  it('asks the device when no sheet of it is loaded and places the day in its zone', async () => {
    zone({});
    useDeviceStore().setInfo({ SerialNumber: 'SN-OTHER', TimeZoneOffsetFromUTC: 36000 });
    be.handlers.set(Method.DeviceInfo, () => ok({ SerialNumber: 'SN-1', TimeZoneOffsetFromUTC: -18000 }));
    const ctx = await store().contextFor('2024-05-01');
    expect(deviceInfoCalls()).toBe(1);
    expect(ctx.offsetMinutes).toBe(-300);
    expect(ctx.windowStart).toBe(MAY1_UTC + 18000);
    expect(ctx.windowEnd).toBe(MAY1_UTC + 18000 + 86399);
  });

  it("uses the computer's zone only when the device cannot tell", async () => {
    zone({});
    be.handlers.set(Method.DeviceInfo, () => fail('No device', 'none'));
    const ctx = await store().contextFor('2024-05-01');
    const local = -new Date().getTimezoneOffset();
    expect(ctx.offsetMinutes).toBe(local);
    expect(ctx.windowStart).toBe(MAY1_UTC - local * 60);
  });
});
