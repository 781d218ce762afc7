import { describe, expect, it } from 'vitest';
import { cpuFigures, who } from './cpu';

const S = 1714492800;
const E = S + 86399;

describe('cpu / process / memory figures', () => {
  it('names a process by its first identity column, shown under its app name', () => {
    expect(who({ LaunchdName: 'com.apple.x', ProcessName: 'x' })).toEqual({ key: 'com.apple.x', name: 'com.apple.x' });
    expect(who({ BundleId: '', BundleID: 'com.example.chat', appName: 'Chat' })).toEqual({ key: 'com.example.chat', name: 'Chat' });
  });

  it('spreads CPU and storage over the hours and ranks processes', () => {
    const intervals = [
      { timestamp: S + 1800, timestampEnd: S + 5400, BundleID: 'com.example.chat', appName: 'Chat', cpu_time: 40, bytesread: 100, byteswritten: '300' },
      { timestamp: S + 7200, timestampEnd: S + 10800, ProcessName: 'mediaserverd', cpu_time: '90', bytesread: 0, byteswritten: 50 },
      { timestamp: S - 3600, timestampEnd: S + 3600, ProcessName: 'backupd', cpu_time: 10 },
      { timestamp: E + 100, timestampEnd: E + 200, ProcessName: 'late', cpu_time: 999 },
    ];
    const memory = [
      { timestamp: S + 60, BundleID: 'com.example.chat', appName: 'Chat', memory_anonmem_size: 100, memory_compressed_size: 20 },
      { timestamp: S + 120, BundleID: 'com.example.chat', appName: 'Chat', memory_anonmem_size: '300', memory_compressed_size: '10' },
      { timestamp: S + 120, ProcessName: 'mediaserverd', memory_anonmem_size: 200 },
      { timestamp: S - 120, ProcessName: 'early', memory_anonmem_size: 9999 },
    ];
    const f = cpuFigures(intervals, memory, S, E);
    expect(f.cpuPerHour.slice(0, 3)).toEqual([20 + 5, 20, 90]);
    expect(f.writesPerHour.slice(0, 3)).toEqual([150, 150, 50]);
    expect(f.topCpu.map((r) => [r.name, r.value])).toEqual([['mediaserverd', 90], ['Chat', 40], ['backupd', 10]]);
    expect(f.topMemory.map((r) => [r.name, r.value])).toEqual([['Chat', 310], ['mediaserverd', 200]]);
    expect(f.topStorage.map((r) => [r.name, r.value])).toEqual([['Chat', 400], ['mediaserverd', 50]]);
  });
});
