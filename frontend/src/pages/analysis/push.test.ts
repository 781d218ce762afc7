import { describe, expect, it } from 'vitest';
import { pushFigures } from './push';

const S = 1714492800;
const E = S + 86399;

describe('push & notification figures', () => {
  const user = {
    PLPushAgent_EventPoint_ReceivedPush: [
      { timestamp: S + 100, BundleID: 'com.example.chat', appName: 'Chat', isUserApp: true, Priority: 10, DidWake: '1', Count: 3 },
      { timestamp: S + 200, BundleID: 'com.example.chat', appName: 'Chat', isUserApp: true, Priority: '5' },
      { timestamp: S + 3700, BundleID: 'com.apple.icloud', Priority: 1, DidWake: 0, Count: '2' },
      { timestamp: S + 3800, BundleID: 'com.example.maps', isUserApp: true, Count: 1 },
      { timestamp: S - 10, BundleID: 'com.example.chat', isUserApp: true, Priority: 10, Count: 50 },
    ],
    PLSpringBoardAgent_Aggregate_SBNotifications_Aggregate: [
      { timestamp: S + 3600, timeInterval: 3600, NotificationBundleID: 'com.example.chat', appName: 'Chat', Count: 4 },
      { timestamp: S + 7200, timeInterval: 3600, NotificationBundleID: 'com.example.chat', appName: 'Chat', Count: '6' },
      { timestamp: S + 7200, timeInterval: 3600, NotificationBundleID: 'com.example.maps', Count: 7 },
    ],
  };
  const raw = {
    PLPushAgent_Aggregate_APSDConnected: [
      { timestamp: S - 600, timeInterval: 3600, Count: 2 }, // nearest hour is the first of the day
      { timestamp: S + 3600, timeInterval: 3600, Count: 5 },
    ],
    PLPushAgent_Aggregate_SentPushes: [
      { timestamp: S + 3600, timeInterval: 3600, Topic: 'com.apple.madrid', Count: 3 },
      { timestamp: S + 7200, timeInterval: 3600, Topic: 'com.apple.madrid', Count: 1 },
      { timestamp: S + 7200, timeInterval: 3600, Topic: 'com.apple.icloud-container', Count: 2 },
    ],
    PLXPCAgent_EventBackward_CKKSSyncing: [
      { timestamp: S + 10, zone: 'Passwords' },
      { timestamp: S + 20, Zone: 'Passwords' },
      { timestamp: S + 30, zone: 'Health' },
    ],
  };

  it('counts received pushes per hour, by waking, by user app and by priority', () => {
    const f = pushFigures(user, raw, S, E);
    expect(f.receivedWoke.slice(0, 2)).toEqual([3, 0]);
    expect(f.receivedQuiet.slice(0, 2)).toEqual([1, 3]);
    expect(f.byUserApp.map((r) => [r.name, r.value])).toEqual([['Chat', 4], ['com.example.maps', 1]]);
    // high, normal, low, unspecified
    expect(f.priorities).toEqual([3, 1, 2, 1]);
  });

  it('ranks notifications and sent topics, places aggregates at their nearest hour', () => {
    const f = pushFigures(user, raw, S, E);
    expect(f.notifications.map((r) => [r.name, r.value])).toEqual([['Chat', 10], ['com.example.maps', 7]]);
    expect(f.sentByTopic.map((r) => [r.key, r.value])).toEqual([['com.apple.madrid', 4], ['com.apple.icloud-container', 2]]);
    expect(f.reconnects.slice(0, 2)).toEqual([2, 5]);
  });

  it('shows iCloud bytes by container, or the sync zones when there are no CloudKit rows', () => {
    expect(pushFigures(user, raw, S, E).icloud.map((r) => [r.key, r.value])).toEqual([['Passwords', 2], ['Health', 1]]);
    const ck = {
      ...raw,
      PLXPCAgent_EventPoint_CloudKit: [
        { timestamp: S + 5, containerIdentifier: 'com.apple.photos', CKBytesDownloaded: 10, CKBytesUploaded: '5', MMCSBytesDownloaded: 100, MMCSBytesUploaded: 0 },
        { timestamp: S + 6, containerIdentifier: 'com.example.notes', CKBytesUploaded: 20 },
      ],
    };
    const f = pushFigures(user, ck, S, E);
    expect(f.icloudIsZones).toBe(false);
    expect(f.icloud.map((r) => [r.key, r.value])).toEqual([['com.apple.photos', 115], ['com.example.notes', 20]]);
  });
});
