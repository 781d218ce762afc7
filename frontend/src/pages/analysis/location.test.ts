import { describe, expect, it } from 'vitest';
import {
  accuracyBreakdown,
  appRequestHours,
  clientKey,
  gpsHours,
  movementMinutes,
  requestingApps,
  technologyMinutes,
} from './location';

const S = 1714492800;
const END = S + 86399;

describe('location figures', () => {
  it('holds each technology state until the next row, the last until the data end', () => {
    const tech = [
      { timestamp: S + 1800, gps: 0, wifi: 1, cell: '0' },
      { timestamp: S + 600, gps: 1, gps_coarse: 0, wifi: 0, lac: 2 },
      { timestamp: S + 3600 + 1800, nmea: '1', skyhook: 0, pipeline: 1 },
    ];
    const [gps, wifi, cell, accessory] = technologyMinutes(tech, S, S + 2 * 3600);
    expect(gps.slice(0, 3)).toEqual([20, 30, 0]);
    expect(wifi.slice(0, 3)).toEqual([30, 30, 0]);
    expect(cell.slice(0, 2)).toEqual([20, 0]);
    expect(accessory.slice(0, 3)).toEqual([0, 30, 0]);
  });

  it('lists the requesting apps by requests and counts one app per hour', () => {
    const clients = [
      { timestamp: S + 10, BundleId: 'com.example.maps', appName: 'Maps', Type: 'Location' },
      { timestamp: S + 20, BundleId: 'com.example.maps', appName: 'Maps' },
      { timestamp: S + 3700, BundleId: 'com.example.maps', Type: 'Fence' },
      { timestamp: S + 30, Client: 'com.apple.weather', Type: 'Location' },
      { timestamp: S - 30, Client: 'com.apple.weather', Type: 'Location' },
      { timestamp: S + 40, Client: 'locationd.monitor', Type: 'Region' },
    ];
    expect(requestingApps(clients, S, END).map((a) => [a.key, a.name, a.value])).toEqual([
      ['com.example.maps', 'Maps', 2],
      ['com.apple.weather', 'com.apple.weather', 1],
      ['locationd.monitor', 'locationd.monitor', 0],
    ]);
    const h = appRequestHours(clients, (r) => clientKey(r) === 'com.example.maps', S, END);
    expect([h.requests[0], h.monitoring[0], h.monitoring[1]]).toEqual([2, 0, 1]);
  });

  it('classes the requested accuracy, monitoring left out', () => {
    const clients = [-1, 0, 5, 10, 65, 100, 1000, 3000, 3001, '50'].map((a, i) => ({ timestamp: S + i, LocationDesiredAccuracy: a }));
    clients.push({ timestamp: S, LocationDesiredAccuracy: 5, Type: 'Fence' } as never);
    expect(accuracyBreakdown(clients, S, END)).toEqual([2, 2, 3, 1, 1, 1]);
  });

  it('splits the hours into still and moving minutes', () => {
    const motion = [
      { timestamp: S, Stationary: 1 },
      { timestamp: S + 1200, Stationary: '0' },
      { timestamp: S + 2400, Stationary: '' },
      { timestamp: S + 3000, Stationary: '1' },
    ];
    const m = movementMinutes(motion, S, S + 3600);
    expect(m.still[0]).toBe(30);
    expect(m.moving[0]).toBe(30);
  });

  it('spreads GPS time over the measured interval and weighs the power by time', () => {
    const gps = [
      { timestamp: S + 3600 + 1800, measuredInterval: 3600, SrchTm: 60, TrkTm: 120, averagePower: 5000 },
      { timestamp: S + 3600 + 1800, measuredInterval: 1800, SrchTm: 0, TrkTm: 30, averagePower: '2000' },
    ];
    const g = gpsHours(gps, S);
    expect(g.searchSec.slice(0, 3)).toEqual([30, 30, 0]);
    expect(g.trackSec.slice(0, 3)).toEqual([60, 90, 0]);
    expect(g.averagePower[0]).toBe(50);
    expect(g.averagePower[1]).toBeCloseTo((50 * 1800 + 20 * 1800) / 3600);
  });
});
