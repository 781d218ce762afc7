import { describe, expect, it } from 'vitest';
import { audioRoutes, cameraUse, points, screenHours } from './display';

const S = 1714492800;
const E = S + 86399;

describe('display / AV figures', () => {
  it('reads the first numeric key of each row in the window', () => {
    const rows = [
      { timestamp: S + 20, Lux: '12.5' },
      { timestamp: S + 10, AmbientLightLevel: 3 },
      { timestamp: S + 30, Lux: null, AmbientLightLevel: '7' },
      { timestamp: S + 40 },
      { timestamp: S - 1, Lux: 99 },
    ];
    expect(points(rows, ['Lux', 'AmbientLightLevel'], S, E)).toEqual([
      { t: S + 10, v: 3 },
      { t: S + 20, v: 12.5 },
      { t: S + 30, v: 7 },
    ]);
  });

  it('counts screen-on minutes and wakes per hour from both backlight tables', () => {
    const rows = [
      { timestamp: S + 1800, state: 'off' }, // on before it
      { timestamp: S + 3600 + 600, State: 1 },
      { timestamp: S + 3600 + 900, state: '2' }, // still on: no second wake
      { timestamp: S + 3600 + 1800, State: '0' },
      { timestamp: S + 7200 + 3000, state: 'on' },
    ];
    const h = screenHours(rows, S, S + 3 * 3600);
    expect(h.onMinutes.slice(0, 3)).toEqual([30, 20, 10]);
    expect(h.wakes.slice(0, 3)).toEqual([0, 1, 1]);
    expect(h.onMinutes.slice(3).every((m) => m === 0)).toBe(true);
  });

  it('counts active audio routes', () => {
    const rows = [
      { timestamp: S + 1, Active: 1, ActiveRoute: 'Speaker' },
      { timestamp: S + 2, Active: '1', ActiveRoute: 'Headphones' },
      { timestamp: S + 3, Active: 1, ActiveRoute: 'Speaker' },
      { timestamp: S + 4, Active: 0, ActiveRoute: 'Receiver' },
    ];
    expect(audioRoutes(rows, S, E).map((r) => [r.key, r.value])).toEqual([['Speaker', 2], ['Headphones', 1]]);
  });

  it('adds camera time of user apps from on to off, an open use to the end', () => {
    const rows = [
      { timestamp: S + 100, BundleId: 'com.example.cam', appName: 'Cam', isUserApp: true, State: 1 },
      { timestamp: S + 160, BundleId: 'com.example.cam', appName: 'Cam', isUserApp: true, State: '0' },
      { timestamp: S + 1000, BundleId: 'com.example.chat', appName: 'Chat', isUserApp: true, State: 1 },
      { timestamp: S + 50, BundleId: 'com.apple.camera', State: 1 },
      { timestamp: S + 90, BundleId: 'com.apple.camera', State: 0 },
    ];
    expect(cameraUse(rows, S, S + 1100).map((r) => [r.name, r.value])).toEqual([['Chat', 100], ['Cam', 60]]);
  });
});
