import { describe, expect, it } from 'vitest';
import { chargingSpans, kpis, levelBuckets, levelRows, lowPowerSpans, offSpans, temperatures, voltages } from './battery';

const S = 1714608000;
const E = S + 86399;

describe('battery page figures', () => {
  it('averages levels into equal buckets across the window', () => {
    const rows = [
      { timestamp: S + 10, Level: 80 },
      { timestamp: String(S + 20), Level: '70' },
      { timestamp: E, Level: 20 },
      { timestamp: S - 1, Level: 1 },
    ];
    const b = levelBuckets(rows, S, E, 4);
    expect(b).toEqual([75, null, null, 20]);
  });

  it('prefers the interface rows when any lies in the window', () => {
    const ui = [{ timestamp: S - 100, Level: 1 }];
    const detail = [{ timestamp: S + 100, Level: 2 }];
    expect(levelRows(ui, detail, S, E)).toBe(detail);
    expect(levelRows([...ui, { timestamp: S + 5, Level: 3 }], detail, S, E)).not.toBe(detail);
  });

  it('finds charging, low-power and powered-off spans cut to the window', () => {
    const charge = [
      { timestamp: S - 50, IsCharging: '1' },
      { timestamp: S + 100, IsCharging: '0' },
      { timestamp: S + 500, IsCharging: 'true' },
    ];
    expect(chargingSpans(charge, S, E)).toEqual([{ from: S, to: S + 100 }, { from: S + 500, to: E }]);
    expect(lowPowerSpans([{ timestamp: S + 1, Value: 1 }, { timestamp: S + 9, Value: '0' }], S, E)).toEqual([{ from: S + 1, to: S + 9 }]);
    expect(offSpans([{ shutdownAt: S + 10, bootAt: S + 20 }, { shutdownAt: S + 30, bootAt: S + 30 }], S, E)).toEqual([{ from: S + 10, to: S + 20 }]);
  });

  it('keeps plausible temperatures and voltages and sums up the day', () => {
    const rows = [
      { timestamp: S + 1, Temperature: 4, Voltage: 1999, InstantAmperage: 1500 },
      { timestamp: S + 2, Temperature: '31.5', Voltage: '3900', InstantAmperage: '-300' },
      { timestamp: S + 3, Temperature: 101, Voltage: 5001, InstantAmperage: -500 },
      { timestamp: S + 4, Temperature: 36, Voltage: 4100, InstantAmperage: 900 },
    ];
    expect(temperatures(rows, S, E).map((p) => p.v)).toEqual([31.5, 36]);
    expect(voltages(rows, S, E).map((p) => p.v)).toEqual([3900, 4100]);
    expect(kpis(rows, S, E)).toEqual({ peakTemperature: 36, peakChargingCurrent: 1500, averageDischargeCurrent: -400, voltageMin: 3900, voltageMax: 4100 });
    expect(kpis([], S, E).peakTemperature).toBeNull();
  });
});
