// The process monitor's columns and cells: titles in both languages for the
// device's attribute names, one name column, values in readable units.
import { afterEach, describe, expect, it } from 'vitest';
import { i18n } from '../../locales';
import { attributeTitle, columnWidth, displayName, formatAttribute, processColumns } from './processColumns';
import { formatNanoseconds } from './units';

// The per-process attribute names a device's system monitor lists.
const DEVICE_ATTRIBUTES = [
  'msgRecv', 'pjobc', 'memCompressed', 'wqNumThreads', 'memPurgeable', 'wqState', 'ppid', 'cowFaults', 'cpuUsage',
  'ctxSwitch', 'diskBytesRead', 'nice', 'nfiles', 'intWakeups', 'memRShrd', 'memResidentSize', 'pgid', 'pageins',
  'physFootprint', 'tpgid', 'platIdleWakeups', 'powerScore', 'priority', 'ruid', 'svgid', 'sysCallsMach',
  'sysCallsUnix', 'threadCount', 'memVirtualSize', 'wiredSize', 'wqRunThreads', 'rgid', 'memPrivate', 'memShared',
  'cpuTotalSystem', 'name', 'cpuTotalUser', 'diskBytesWritten', 'avgPowerScore', 'vmPageIns', 'memAnon',
  'startAbsTime', 'pid', 'procFlags', 'policy', 'comm', 'memRPrvt', 'memRegions', 'machPortCount', 'userTime',
  'systemTime', 'wqBlockedThreads', 'faults', 'uid', 'responsiblePID', 'jetsamPriority', '__arch', '__restricted',
  '__sandbox', 'gid', 'procAge', 'tdev', 'procStatus', 'coalitionID', 'originPID', 'msgSent', 'energyImpact',
  'diskReadOps', 'diskWriteOps', 'netBytesIn', 'netBytesOut', 'memLimit', 'lastRunTime', 'svuid',
];

afterEach(() => {
  i18n.global.locale.value = 'en-US';
});

describe('process monitor columns', () => {
  it('puts pid first, sorts the rest and leaves the name to its own column', () => {
    expect(processColumns(['threadCount', 'name', 'cpuUsage', 'pid', 7, '', 'cpuUsage', null])).toEqual(['pid', 'cpuUsage', 'threadCount']);
    expect(processColumns(['memAnon', 'name'])).toEqual(['memAnon']);
    expect(processColumns([])).toEqual([]);
  });

  it('titles every attribute the device lists, in both languages', () => {
    for (const lang of ['en-US', 'zh-CN'] as const) {
      i18n.global.locale.value = lang;
      const columns = processColumns(DEVICE_ATTRIBUTES);
      const titles = columns.map(attributeTitle);
      for (const [i, title] of titles.entries()) {
        expect(title, columns[i]).not.toBe(columns[i]);
        expect(title, columns[i]).not.toMatch(/^PROC_ATTR_/);
      }
      expect(new Set(titles).size, `${lang}: one title per column`).toBe(titles.length);
    }
    i18n.global.locale.value = 'zh-CN';
    expect(['pid', 'cpuUsage', 'physFootprint', 'diskBytesRead'].map(attributeTitle)).toEqual(['进程 ID', 'CPU 占用', '内存占用', '磁盘读取']);
    i18n.global.locale.value = 'en-US';
    expect(['cpuTotalUser', 'memAnon'].map(attributeTitle)).toEqual(['CPU time (user)', 'Anonymous memory']);
    expect(attributeTitle('someNewValue')).toBe('someNewValue');
  });

  it('shows each value in its unit', () => {
    const cases: [string, unknown, string][] = [
      ['physFootprint', 31_876_096, '30.4 MB'],
      ['diskBytesRead', 417_803, '408.0 KB'],
      ['memAnon', 512, '512 B'],
      ['cpuUsage', 1.75, '1.8%'],
      ['cpuTotalUser', 550_101_000, '550 ms'],
      ['cpuTotalUser', 12_340_000_000, '12.3 s'],
      ['threadCount', 1234567, '1,234,567'],
      ['pid', 1234567, '1234567'],
      ['startAbsTime', 99, '99'],
      ['someNewValue', 5_000_000, '5000000'],
      ['physFootprint', 'n/a', 'n/a'],
      ['physFootprint', null, ''],
      ['__arch', { a: 1 }, '{"a":1}'],
    ];
    for (const [name, v, want] of cases) expect(formatAttribute(name, v), `${name} ${String(v)}`).toBe(want);
  });

  it('gives CPU time in minutes and hours once long', () => {
    expect(formatNanoseconds(0)).toBe('0 ms');
    expect(formatNanoseconds(999_400_000)).toBe('999 ms');
    expect(formatNanoseconds(59_960_000_000)).toBe('60.0 s');
    expect(formatNanoseconds(61_000_000_000)).toBe('1 min 1 s');
    expect(formatNanoseconds(3_725_000_000_000)).toBe('1 h 2 min');
    i18n.global.locale.value = 'zh-CN';
    expect(formatNanoseconds(61_000_000_000)).toBe('1 分 1 秒');
  });

  it('names a process by its app, else by its own name', () => {
    expect(displayName({ name: 'NotesPlus', CFBundleDisplayName: 'Notes Plus' })).toBe('Notes Plus');
    expect(displayName({ name: 'launchd', CFBundleDisplayName: '' })).toBe('launchd');
    expect(displayName({})).toBe('');
  });

  it('makes a column wide enough for its title on one line', () => {
    expect(columnWidth('PID')).toBe(110);
    expect(columnWidth('Running queue threads')).toBeGreaterThan(columnWidth('Threads'));
    expect(columnWidth('运行中的队列线程')).toBeGreaterThanOrEqual(8 * 14 + 60);
  });
});
