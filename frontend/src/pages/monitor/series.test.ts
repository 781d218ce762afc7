import { describe, expect, it } from 'vitest';
import { addPoint, pointOf, processorCount, type EnergyState, type Point } from './series';
import { formatBytes } from './units';

describe('chart readings', () => {
  it('averages the summed CPU load over the cores', () => {
    const s = { timeStamp: 5, sysCPUInfo: { totalLoad: 240, perCPU: [{}, {}, {}, {}, {}, {}] } };
    expect(pointOf('cpu', s)).toEqual({ t: 5, values: { load: 40 } });
    expect(pointOf('cpu', { timeStamp: 5, sysCPUInfo: { totalLoad: 30, perCPU: [] } })?.values.load).toBe(30);
  });

  it('prefers the device processor count to the per-core entries', () => {
    const s = { timeStamp: 5, sysCPUInfo: { totalLoad: 240, perCPU: [{}, {}, {}, {}, {}, {}] } };
    expect(pointOf('cpu', s, undefined, {}, 4)?.values.load).toBe(60);
    expect(pointOf('cpu', s, undefined, {}, 0)?.values.load).toBe(40); // absent: the entries
    expect(pointOf('cpu', s, undefined, {}, Number.NaN)?.values.load).toBe(40);
    expect(pointOf('cpu', { timeStamp: 5, sysCPUInfo: { totalLoad: 30 } }, undefined, {}, 0)?.values.load).toBe(30);
  });

  it('takes the processor count from the hardware description', () => {
    expect(processorCount({ NetworkInformation: { en0: 'Wi-Fi' }, HardwareInformation: { numberOfCpus: 6 } })).toBe(6);
    for (const absent of [null, {}, { HardwareInformation: {} }, { HardwareInformation: { numberOfCpus: '6' } },
                          { HardwareInformation: { numberOfCpus: -2 } }, { HardwareInformation: { numberOfCpus: 2.5 } },
                          { HardwareInformation: [6] }])
      expect(processorCount(absent)).toBe(0);
  });

  it('reads GPU, FPS and stutter from their nested maps', () => {
    const g = { timeStamp: 9, gpuInfo: { timeStamp: 9, deviceUtilization: 35, rendererUtilization: 30, tilerUtilization: 20 }, fpsInfo: { timeStamp: 9, fps: 59 } };
    expect(pointOf('gpu', g)?.values).toEqual({ device: 35, renderer: 30, tiler: 20 });
    expect(pointOf('fps', g)?.values).toEqual({ fps: 59 });
    const c = { timeStamp: 3, fps: 59.6, jank: 1, big_jank: 0, stutter: 0.0925 };
    expect(pointOf('stutter', c)?.values).toEqual({ fps: 60, jank: 1, bigJank: 0, stutter: 9.25 });
  });

  it('adds up network samples of one second and replaces others', () => {
    const net: Point[] = [];
    addPoint(net, 'net', pointOf('net', { timeStamp: 1, rxBytes: 100, txBytes: 1 })!);
    addPoint(net, 'net', pointOf('net', { timeStamp: 1, rxBytes: 50, txBytes: 2 })!);
    addPoint(net, 'net', pointOf('net', { timeStamp: 2, rxBytes: 7, txBytes: 0 })!);
    expect(net).toEqual([{ t: 1, values: { rx: 150, tx: 3 } }, { t: 2, values: { rx: 7, tx: 0 } }]);
    const fps: Point[] = [];
    addPoint(fps, 'fps', { t: 1, values: { fps: 30 } });
    addPoint(fps, 'fps', { t: 1, values: { fps: 60 } });
    expect(fps).toEqual([{ t: 1, values: { fps: 60 } }]);
    const many: Point[] = [];
    for (let t = 0; t < 10; t++) addPoint(many, 'fps', { t, values: { fps: t } }, 4);
    expect(many.map((p) => p.t)).toEqual([6, 7, 8, 9]);
  });

  it('reads energy by the wrapped id first, estimates divided by 1e9', () => {
    const st: EnergyState = {};
    const s = { timeStamp: 10, 'uint64{812}': { 'energy.version': 3, 'energy.cost': 500000000 }, '812': { 'energy.cost': 1 } };
    expect(pointOf('energy', s, 812, st)?.values.cost).toBe(0.5);
    expect(pointOf('energy', { ...s, timeStamp: 10 }, 812, st)).toBeUndefined();
    expect(pointOf('energy', { timeStamp: 11, '812': { 'energy.cost': 12.5 } }, 812, st)?.values.cost).toBe(12.5);
    expect(pointOf('energy', { timeStamp: 12, '9': { 'energy.cost': 1 } }, 812, st)).toBeUndefined();
  });

  it('turns a cumulative version-2 cost into a rate', () => {
    const st: EnergyState = {};
    expect(pointOf('energy', { timeStamp: 1, '5': { 'energy.version': 2, 'energy.cost': 1e9 } }, 5, st)).toBeUndefined();
    expect(pointOf('energy', { timeStamp: 3, '5': { 'energy.version': 2, 'energy.cost': 5e9 } }, 5, st)?.values.cost).toBe(2);
  });

  it('shows bytes with 1024 as the step', () => {
    expect(formatBytes(1023)).toBe('1023 B');
    expect(formatBytes(1024)).toBe('1.0 KB');
    expect(formatBytes(1536 * 1024)).toBe('1.5 MB');
    expect(formatBytes(3 * 1024 ** 3)).toBe('3.0 GB');
  });
});
