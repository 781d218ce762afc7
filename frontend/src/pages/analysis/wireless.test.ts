import { describe, expect, it } from 'vitest';
import {
  activeSlots,
  cellularActiveMinutes,
  cellularTraffic,
  networkActiveApps,
  scanHours,
  scanRequesters,
  trafficHours,
} from './wireless';

const S = 1714492800;
const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

describe('wireless figures', () => {
  it('splits traffic into user apps and the rest and counts tunnels apart', () => {
    const chat = { timestamp: S, timestampEnd: S + 7200, BundleName: 'com.example.chat', WifiIn: 1000, WifiOut: '1000', CellIn: 0, CellOut: 0 };
    const system = { timestamp: S + 3600, timestampEnd: S + 3600, ProcessName: 'nsurlsessiond', WifiIn: 500, CellIn: '300' };
    const tunnel = [
      { timestamp: S, EventType: 1, InterfaceName: 'utun2', ProcessName: 'vpn', rxWifiBytes: 10, txCellularBytes: 5 },
      { timestamp: S, EventType: 1, InterfaceName: 'en0', rxWifiBytes: 999 },
      { timestamp: S, EventType: 2, InterfaceName: 'utun2', rxWifiBytes: 999 },
    ];
    const t = trafficHours([chat, system], [chat], tunnel, S);
    expect(t.user.slice(0, 3)).toEqual([1000, 1000, 0]);
    expect(t.rest.slice(0, 3)).toEqual([0, 800, 0]);
    expect(t.tunnel[0]).toBe(15);
    expect(t.tunnel.reduce((a, b) => a + b)).toBe(15);
    expect(cellularTraffic([chat, system], S)[1]).toBe(300);
  });

  it('takes the growth of running scan totals, a reset counting from zero', () => {
    const rows = [
      { timestamp: S + 3700, AutojoinScanDuration: 50, LocationScanDuration: '7' },
      { timestamp: S + 100, AutojoinScanDuration: 20, LocationScanDuration: 5 },
      { timestamp: S + 7300, AutojoinScanDuration: 4, LocationScanDuration: 7 },
    ];
    const [autojoin, location, pipeline] = scanHours(rows, S, S + 86399);
    expect(autojoin.slice(0, 3)).toEqual([0, 30, 4]);
    expect(location.slice(0, 3)).toEqual([0, 2, 0]);
    expect(pipeline.every((v) => v === 0)).toBe(true);
  });

  it('counts cellular data as active while any source says so', () => {
    const activity = [
      { timestamp: S + 600, dataStatus: 'active' },
      { timestamp: S + 1200, dataStatus: 'inactive' },
      { timestamp: S + 1300, dataStatus: 'unknown' },
    ];
    const registration = [
      { timestamp: S + 900, dataActive: '1', subsId: 1 },
      { timestamp: S + 1800, dataActive: 0, subsId: 1 },
      { timestamp: S + 3600 * 2 + 1800, dataActive: 1, subsId: 2 },
    ];
    const m = cellularActiveMinutes(activity, registration, S, S + 3 * 3600);
    expect(m.slice(0, 4)).toEqual([20, 0, 30, 0]);
  });

  it('ranks network-active apps by their mean share of active slots', () => {
    const all = [{ AppExecutable: 'Maps', AppBundleId: 'com.example.maps' }];
    const full = b64(new Array(16).fill(0xff));
    const rows = [
      { timestamp: S + 10, BundleName: 'com.example.chat', appName: 'Chat', WiFi: b64([0x0f]), Cellular: b64([0xf0, 0x01]) },
      { timestamp: S + 20, BundleName: 'com.example.chat', WiFi: b64([0x01]), Cellular: '' },
      { timestamp: S + 30, ProcessName: 'Maps', appName: 'Maps', WiFi: full, Cellular: full },
      { timestamp: S + 40, ProcessName: 'odd', WiFi: '%%%', Cellular: null },
      { timestamp: S - 10, BundleName: 'com.example.old', WiFi: full },
    ];
    expect(activeSlots(b64([0x0f]), b64([0xf0, 0x01]))).toBe(9);
    const ranked = networkActiveApps(rows, all, S, S + 86399);
    expect(ranked.map((r) => [r.key, r.name])).toEqual([['com.example.maps', 'Maps'], ['com.example.chat', 'Chat']]);
    expect(ranked[0].value).toBe(100);
    expect(ranked[1].value).toBeCloseTo(((9 + 1) / 2 / 128) * 100);
  });

  it('sums scan requests by requester without the total row', () => {
    const rows = [
      { timestamp: S + 10, scanRequester: 'locationd', numRequests: 3 },
      { timestamp: S + 20, scanRequester: 'TOTAL', numRequests: 99 },
      { timestamp: S + 30, scanRequester: 'locationd', numRequests: '2' },
      { timestamp: S + 40, scanRequester: 'weatherd', numRequests: 1 },
    ];
    expect(scanRequesters(rows, S, S + 86399).map((r) => [r.key, r.value])).toEqual([['locationd', 5], ['weatherd', 1]]);
  });
});
