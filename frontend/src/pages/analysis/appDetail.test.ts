import { describe, expect, it } from 'vitest';
import { appFigures, appList, belongsTo, hardwareFigures, hardwareNodes, T } from './appDetail';
import type { ArchiveContext } from './dates';

const S = 1714492800;
const ctx: ArchiveContext = {
  date: '2024-05-01', offsetMinutes: 0, windowStart: S, windowEnd: S + 86399, dataEnd: null,
  subtractForeground: true, subtractBackground: true, poweredOff: false,
};

const run = (id: string, h: number, fg: number, bg: number) => ({ timestamp: S + h * 3600, timeInterval: 3600, BundleID: id, ScreenOnTime: fg, BackgroundTime: bg });

describe('resource usage figures', () => {
  it('lists apps by total time, then foreground, then name, without helpers and extensions', () => {
    const user = {
      [T.runTime]: [run('com.b.tool', 1, 100, 0), run('com.a.chat', 1, 50, 50), run('com.c.maps', 1, 0, 100)],
      [T.application]: [{ Identifier: 'com.a.chat', appName: 'Chat' }, { Identifier: 'com.a.chat.share', appName: 'Share' }],
      [T.notifications]: [{ NotificationBundleID: 'com.d.mail', appName: 'Mail' }, { NotificationBundleID: 'com.apple.springboard' }],
      [T.video]: [{ clientDisplayID: 'com.apple.WebKit.GPU' }, { clientDisplayID: 'com.e.prewarmed' }],
      [T.coalition]: [{ LaunchdName: 'com.f.widget.Extension.x' }],
    };
    expect(appList(user, ctx).map((a) => [a.key, a.name])).toEqual([
      ['com.b.tool', 'com.b.tool'],
      ['com.a.chat', 'Chat'],
      ['com.c.maps', 'com.c.maps'],
      ['com.d.mail', 'Mail'],
    ]);
  });

  it("takes sub-identifiers into their app unless they are apps themselves", () => {
    expect(belongsTo({ BundleID: 'com.a.chat' }, 'com.a.chat')).toBe(true);
    expect(belongsTo({ BundleName: 'com.a.chat.share' }, 'com.a.chat')).toBe(true);
    expect(belongsTo({ BundleName: 'com.a.chat.lite', isAppBundle: true }, 'com.a.chat')).toBe(false);
    expect(belongsTo({ BundleName: 'com.a.chatter' }, 'com.a.chat')).toBe(false);
  });

  it("gathers one app's figures from its rows only", () => {
    const user = {
      [T.runTime]: [run('com.a.chat', 1, 600, 120)],
      [T.application]: [
        { timestamp: S + 3600, Identifier: 'com.a.chat', State: 8 },
        { timestamp: S + 3600 + 1800, Identifier: 'com.a.chat', State: '4' },
        { timestamp: S + 2 * 3600, Identifier: 'com.a.chat', State: 1 },
        { timestamp: S + 3600, Identifier: 'com.b.other', State: 8 },
      ],
      [T.coalition]: [
        { timestamp: S, timestampEnd: S + 7200, BundleId: 'com.a.chat', cpu_time: 20, bytesread: 10, byteswritten: 4000 },
        { timestamp: S, timestampEnd: S + 3600, BundleId: 'com.b.other', cpu_time: 99, byteswritten: 99 },
      ],
      [T.usage]: [{ timestamp: S + 60, timestampEnd: S + 60, BundleName: 'com.a.chat.share', WifiIn: 100, CellOut: '20' }],
      [T.notifications]: [
        { timestamp: S + 3600, timeInterval: 3600, NotificationBundleID: 'com.a.chat', NotificationType: 3, Count: 4 },
        { timestamp: S + 7200, timeInterval: 3600, NotificationBundleID: 'com.a.chat', NotificationType: '1', Count: '2' },
      ],
      [T.clients]: [{ timestamp: S + 10, BundleId: 'com.a.chat', Type: 'Location' }, { timestamp: S + 20, BundleId: 'com.b.other' }],
      [T.camera]: [{ timestamp: S + 5, BundleId: 'com.a.chat', State: 1 }, { timestamp: S + 50, BundleId: 'com.a.chat', State: 0 }],
    };
    const raw = {
      [T.nodes]: [{ ID: 1, Name: 'CPU' }, { ID: 2, Name: 'GPU' }, { ID: 10001, Name: 'com.apple.helper', resolvedBundleID: 'com.a.chat' }, { ID: 10002, Name: 'com.b.other' }],
      [T.energy]: [
        { timestamp: S + 3600, timeInterval: 3600, NodeID: 10001, RootNodeID: 1, Energy: 30 },
        { timestamp: S + 3600, timeInterval: 3600, NodeID: 10001, RootNodeID: 2, Energy: 5 },
        { timestamp: S + 3600, timeInterval: 3600, NodeID: 10002, RootNodeID: 1, Energy: 70 },
      ],
      [T.memory]: [{ timestamp: S + 100, BundleID: 'com.a.chat', memory_anonmem_size: 1000, memory_compressed_size: 24 }],
      [T.audioApp]: [{ timestamp: S + 3600, ApplicationName: 'com.a.chat', Operation: 'AudioPlayback_Start' }, { timestamp: S + 3700, ApplicationName: 'com.a.chat', Operation: 'AudioPlayback_Stop' }],
    };
    const app = appList(user, ctx).find((a) => a.key === 'com.a.chat')!;
    const f = appFigures(app, user, raw, ctx);
    expect([f.foreground, f.background]).toEqual([600, 120]);
    expect([f.cpuSec, f.writtenBytes, f.trafficBytes, f.notifications]).toEqual([20, 4000, 120, 6]);
    expect(f.notificationsByType).toEqual([4, 0, 2, 0]);
    expect(f.foregroundMin.slice(0, 3)).toEqual([0, 30, 0]);
    expect(f.backgroundMin.slice(0, 3)).toEqual([0, 30, 0]);
    expect(f.cpuPerHour.slice(0, 3)).toEqual([10, 10, 0]);
    expect(f.energyPerHour[1]).toBe(35);
    expect([...f.hardwareEnergy.entries()].map(([k, v]) => [k, v[1]])).toEqual([['CPU', 30], ['GPU', 5]]);
    expect(f.memory).toEqual([{ t: S + 100, v: 1024 }]);
    expect(f.locationRequests[0]).toBe(1);
    expect([f.usePerHour.camera[0], f.usePerHour.audio[1], f.usePerHour.video.some((v) => v)]).toEqual([1, 1, false]);

    expect(hardwareNodes(raw)).toEqual([{ id: '1', name: 'CPU' }, { id: '2', name: 'GPU' }]);
    const hw = hardwareFigures('1', raw, ctx);
    expect(hw.byApp.map((r) => [r.key, r.value])).toEqual([['com.b.other', 70], ['com.a.chat', 30]]);
    expect(hw.byHardware.map((r) => [r.name, r.value])).toEqual([['CPU', 100], ['GPU', 5]]);
    expect(hw.perHour[1]).toBe(100);
  });
});
