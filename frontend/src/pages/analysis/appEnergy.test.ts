import { describe, expect, it } from 'vitest';
import { appNames, energyRanking, trafficRanking, usageTimes } from './appEnergy';
import type { ArchiveContext } from './dates';

const S = 1714492800; // 2024-05-01 00:00 at UTC+8
const ctx = (over: Partial<ArchiveContext> = {}): ArchiveContext => ({
  date: '2024-05-01',
  offsetMinutes: 480,
  windowStart: S,
  windowEnd: S + 86399,
  dataEnd: null,
  subtractForeground: true,
  subtractBackground: false,
  poweredOff: false,
  ...over,
});

describe('app & energy rankings', () => {
  it('ranks energy of user-app nodes only, by their resolved app', () => {
    const nodes = [
      { ID: 10001, Name: 'Maps', resolvedBundleID: 'com.example.maps', appName: 'Maps', isUserApp: true },
      { ID: '10002', Name: 'com.example.chat', appName: 'Chat', isUserApp: true },
      { ID: 10003, Name: 'locationd', isUserApp: false },
      { ID: 10004, Name: 'com.example.maps', resolvedBundleID: 'com.example.maps', appName: 'Maps', isUserApp: true },
      { ID: 5, Name: 'CPU', isUserApp: true },
    ];
    const energy = [
      { timestamp: S + 3600, timeInterval: 3600, NodeID: 10001, Energy: 30 },
      { timestamp: S + 7200, timeInterval: 3600, NodeID: '10004', Energy: '15' },
      { timestamp: S + 3600, timeInterval: 3600, NodeID: 10002, Energy: 40 },
      { timestamp: S + 3600, timeInterval: 3600, NodeID: 10003, Energy: 900 },
      { timestamp: S + 3600, timeInterval: 3600, NodeID: 5, Energy: 900 },
      { timestamp: S - 86400, timeInterval: 3600, NodeID: 10002, Energy: 900 },
    ];
    expect(energyRanking(energy, nodes, ctx())).toEqual([
      { key: 'com.example.maps', name: 'Maps', value: 45 },
      { key: 'com.example.chat', name: 'Chat', value: 40 },
    ]);
    expect(energyRanking(energy.slice(3, 5), nodes, ctx())).toEqual([]);
  });

  it('takes the largest value per hour and instance, sums the hours, drops daily rows of hourly days', () => {
    const run = [
      // two readings of one hour: the larger counts
      { BundleID: 'com.example.chat', timestamp: S + 3600, timeInterval: 3600, ScreenOnTime: 600, ScreenOnPluggedInTime: 100, BackgroundTime: 50, BackgroundPluggedInTime: 40 },
      { BundleID: 'com.example.chat', timestamp: S + 3600, timeInterval: 3600, ScreenOnTime: 300, BackgroundTime: 10 },
      // another instance of the same hour adds
      { BundleID: 'com.example.chat', timestamp: S + 3600, timeInterval: 3600, ScreenOnTime: 120, uninstalledAs: 'old' },
      { BundleId: 'com.example.chat', timestamp: S + 7200, timeInterval: 3600, ScreenOnTime: '60', BackgroundTime: '0' },
      // a daily row on a day that has hourly rows: left out
      { BundleID: 'com.example.maps', timestamp: S, timeInterval: 86400, ScreenOnTime: 5000, BackgroundTime: 7000 },
      // plugged-in part larger than the time: not below zero
      { BundleID: 'com.example.mail', timestamp: S + 3600, timeInterval: 3600, ScreenOnTime: 10, ScreenOnPluggedInTime: 90, BackgroundTime: 5 },
    ];
    const names = appNames([{ Identifier: 'com.example.chat', appName: 'Chat' }]);
    const t = usageTimes(run, ctx(), names);
    expect(t.foreground).toEqual([{ key: 'com.example.chat', name: 'Chat', value: 500 + 120 + 60 }]);
    expect(t.background.map((r) => [r.key, r.value])).toEqual([
      ['com.example.chat', 50],
      ['com.example.mail', 5],
    ]);
    const plugged = usageTimes(run, ctx({ subtractForeground: false, subtractBackground: true }), names);
    expect(plugged.foreground[0].value).toBe(600 + 120 + 60);
    expect(plugged.background.map((r) => r.value)).toEqual([10, 5]);
  });

  it('counts daily rows on a day without hourly rows', () => {
    const t = usageTimes([{ BundleID: 'com.example.maps', appName: 'Maps', timestamp: S, timeInterval: 86400, ScreenOnTime: 5400 }], ctx(), new Map());
    expect(t.foreground).toEqual([{ key: 'com.example.maps', name: 'Maps', value: 5400 }]);
  });

  it('sums Wi-Fi and cellular traffic per app, numbers or numeric texts alike', () => {
    const rows = [
      { timestamp: S + 10, timestampEnd: S + 100, BundleName: 'com.example.chat', appName: 'Chat', WifiIn: 100, WifiOut: '50', CellIn: 25, CellOut: 0 },
      { timestamp: S + 200, ProcessName: 'nsurlsessiond', WifiIn: '1000' },
      { timestamp: S + 300, BundleName: 'com.example.chat', CellOut: 5 },
      { timestamp: S - 10, BundleName: 'com.example.chat', WifiIn: 9999 },
    ];
    expect(trafficRanking(rows, ctx())).toEqual([
      { key: 'nsurlsessiond', name: 'nsurlsessiond', value: 1000 },
      { key: 'com.example.chat', name: 'Chat', value: 180 },
    ]);
  });
});
