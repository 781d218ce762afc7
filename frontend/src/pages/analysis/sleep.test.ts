import { describe, expect, it } from 'vitest';
import { OTHER, UNKNOWN, lockHours, wakesByReason } from './sleep';

const S = 1714492800;
const E = S + 86399;

describe('sleep & wake figures', () => {
  it('counts wakes per hour by the reasons joined to them, rare reasons as other', () => {
    const power = [
      { ID: 1, timestamp: S + 10, Event: 0 },
      { ID: 2, timestamp: S + 20, Event: '0' },
      { ID: 3, timestamp: S + 3700, Event: 0 },
      { ID: 4, timestamp: S + 3800, Event: 1 }, // sleep, not a wake
      { ID: 5, timestamp: S - 5, Event: 0 }, // before the day
      ...[6, 7, 8, 9, 10, 11].map((id) => ({ ID: id, timestamp: S + 7200 + id, Event: 0 })),
    ];
    const reasons = [
      { FK_ID: 1, value: 'smc.70070000 wifibt' },
      { FK_ID: '2', value: 'smc.70070000 wifibt' },
      ...[6, 7, 8, 9, 10, 11].map((id) => ({ FK_ID: id, value: `reason${id}` })),
      { FK_ID: 6, value: 'rtc' },
    ];
    const w = wakesByReason(power, reasons, S, E);
    expect(w.get('smc.70070000 wifibt')!.slice(0, 3)).toEqual([2, 0, 0]);
    expect(w.get(UNKNOWN)!.slice(0, 3)).toEqual([0, 1, 0]);
    // six other single reasons: four fit beside the leading one, two become other
    expect(w.get(OTHER)![2]).toBe(2);
    expect([...w.values()].reduce((s, h) => s + h.reduce((a, b) => a + b, 0), 0)).toBe(9);
  });

  it('splits the hours into locked, unlocked and powered-off minutes and counts unlocks', () => {
    const lock = [
      { timestamp: S + 1800, Locked: '0' }, // before it: locked
      { timestamp: S + 3600, Locked: 1 },
      { timestamp: S + 3600 + 900, Locked: 1 }, // still locked: no unlock, no change
      { timestamp: S + 5400, Locked: 0 },
      { timestamp: S + 5500, Locked: 0 }, // repeated unlocked: not a second unlock
    ];
    const shut = [{ shutdownAt: S + 6000, bootAt: S + 6600 }];
    const h = lockHours(lock, shut, S, S + 3 * 3600);
    expect(h.locked.slice(0, 3)).toEqual([30, 30, 0]);
    expect(h.off.slice(0, 3)).toEqual([0, 10, 0]);
    expect(h.unlocked.slice(0, 3)).toEqual([30, 20, 60]);
    expect(h.unlocks.slice(0, 3)).toEqual([1, 1, 0]);
    expect(h.locked.slice(3).every((m) => m === 0) && h.unlocked.slice(3).every((m) => m === 0)).toBe(true);
  });

  it('has no state minutes without lock events', () => {
    const h = lockHours([], [], S, E);
    expect(h.locked.concat(h.unlocked).every((m) => m === 0)).toBe(true);
  });
});
