// The process monitor's columns: the device's per-process attribute names
// with the catalogue's titles and the unit each value is shown in. Names
// the catalogue does not know keep the device's name and its raw value.
import { t } from '../../locales';
import { formatBytes, formatCount, formatNanoseconds, formatPercent } from './units';

type Unit = 'bytes' | 'percent' | 'nanoseconds' | 'count' | 'plain';

const ATTRIBUTES: Record<string, readonly [title: string, unit: Unit]> = {
  pid: ['PROC_ATTR_PID', 'plain'],
  ppid: ['PROC_ATTR_PPID', 'plain'],
  pgid: ['PROC_ATTR_PGID', 'plain'],
  tpgid: ['PROC_ATTR_TPGID', 'plain'],
  uid: ['PROC_ATTR_UID', 'plain'],
  ruid: ['PROC_ATTR_RUID', 'plain'],
  svuid: ['PROC_ATTR_SVUID', 'plain'],
  gid: ['PROC_ATTR_GID', 'plain'],
  rgid: ['PROC_ATTR_RGID', 'plain'],
  svgid: ['PROC_ATTR_SVGID', 'plain'],
  responsiblePID: ['PROC_ATTR_RESPONSIBLE_PID', 'plain'],
  originPID: ['PROC_ATTR_ORIGIN_PID', 'plain'],
  coalitionID: ['PROC_ATTR_COALITION_ID', 'plain'],
  tdev: ['PROC_ATTR_TDEV', 'plain'],
  comm: ['PROC_ATTR_COMM', 'plain'],
  procStatus: ['PROC_ATTR_PROC_STATUS', 'plain'],
  procFlags: ['PROC_ATTR_PROC_FLAGS', 'plain'],
  policy: ['PROC_ATTR_POLICY', 'plain'],
  priority: ['PROC_ATTR_PRIORITY', 'plain'],
  nice: ['PROC_ATTR_NICE', 'plain'],
  jetsamPriority: ['PROC_ATTR_JETSAM_PRIORITY', 'plain'],
  wqState: ['PROC_ATTR_WQ_STATE', 'plain'],
  __arch: ['PROC_ATTR_ARCH', 'plain'],
  __restricted: ['PROC_ATTR_RESTRICTED', 'plain'],
  __sandbox: ['PROC_ATTR_SANDBOX', 'plain'],
  powerScore: ['PROC_ATTR_POWER_SCORE', 'plain'],
  avgPowerScore: ['PROC_ATTR_AVG_POWER_SCORE', 'plain'],
  energyImpact: ['PROC_ATTR_ENERGY_IMPACT', 'plain'],
  startAbsTime: ['PROC_ATTR_START_ABS_TIME', 'plain'],
  procAge: ['PROC_ATTR_PROC_AGE', 'plain'],
  userTime: ['PROC_ATTR_USER_TIME', 'plain'],
  systemTime: ['PROC_ATTR_SYSTEM_TIME', 'plain'],
  lastRunTime: ['PROC_ATTR_LAST_RUN_TIME', 'plain'],
  memLimit: ['PROC_ATTR_MEM_LIMIT', 'plain'],
  cpuUsage: ['PROC_ATTR_CPU_USAGE', 'percent'],
  cpuTotalUser: ['PROC_ATTR_CPU_TOTAL_USER', 'nanoseconds'],
  cpuTotalSystem: ['PROC_ATTR_CPU_TOTAL_SYSTEM', 'nanoseconds'],
  physFootprint: ['PROC_ATTR_PHYS_FOOTPRINT', 'bytes'],
  memResidentSize: ['PROC_ATTR_MEM_RESIDENT_SIZE', 'bytes'],
  memVirtualSize: ['PROC_ATTR_MEM_VIRTUAL_SIZE', 'bytes'],
  memAnon: ['PROC_ATTR_MEM_ANON', 'bytes'],
  memCompressed: ['PROC_ATTR_MEM_COMPRESSED', 'bytes'],
  memPurgeable: ['PROC_ATTR_MEM_PURGEABLE', 'bytes'],
  memPrivate: ['PROC_ATTR_MEM_PRIVATE', 'bytes'],
  memShared: ['PROC_ATTR_MEM_SHARED', 'bytes'],
  memRPrvt: ['PROC_ATTR_MEM_R_PRVT', 'bytes'],
  memRShrd: ['PROC_ATTR_MEM_R_SHRD', 'bytes'],
  wiredSize: ['PROC_ATTR_WIRED_SIZE', 'bytes'],
  diskBytesRead: ['PROC_ATTR_DISK_BYTES_READ', 'bytes'],
  diskBytesWritten: ['PROC_ATTR_DISK_BYTES_WRITTEN', 'bytes'],
  netBytesIn: ['PROC_ATTR_NET_BYTES_IN', 'bytes'],
  netBytesOut: ['PROC_ATTR_NET_BYTES_OUT', 'bytes'],
  diskReadOps: ['PROC_ATTR_DISK_READ_OPS', 'count'],
  diskWriteOps: ['PROC_ATTR_DISK_WRITE_OPS', 'count'],
  threadCount: ['PROC_ATTR_THREAD_COUNT', 'count'],
  wqNumThreads: ['PROC_ATTR_WQ_NUM_THREADS', 'count'],
  wqRunThreads: ['PROC_ATTR_WQ_RUN_THREADS', 'count'],
  wqBlockedThreads: ['PROC_ATTR_WQ_BLOCKED_THREADS', 'count'],
  nfiles: ['PROC_ATTR_NFILES', 'count'],
  machPortCount: ['PROC_ATTR_MACH_PORT_COUNT', 'count'],
  memRegions: ['PROC_ATTR_MEM_REGIONS', 'count'],
  msgSent: ['PROC_ATTR_MSG_SENT', 'count'],
  msgRecv: ['PROC_ATTR_MSG_RECV', 'count'],
  sysCallsMach: ['PROC_ATTR_SYS_CALLS_MACH', 'count'],
  sysCallsUnix: ['PROC_ATTR_SYS_CALLS_UNIX', 'count'],
  ctxSwitch: ['PROC_ATTR_CTX_SWITCH', 'count'],
  faults: ['PROC_ATTR_FAULTS', 'count'],
  cowFaults: ['PROC_ATTR_COW_FAULTS', 'count'],
  pageins: ['PROC_ATTR_PAGEINS', 'count'],
  vmPageIns: ['PROC_ATTR_VM_PAGE_INS', 'count'],
  intWakeups: ['PROC_ATTR_INT_WAKEUPS', 'count'],
  platIdleWakeups: ['PROC_ATTR_PLAT_IDLE_WAKEUPS', 'count'],
  pjobc: ['PROC_ATTR_PJOBC', 'count'],
};

// The process's name in the table's one name column.
export const NAME_ATTRIBUTE = 'name';
// Ahead of the others, which follow in name order.
const LEADING = ['pid'];

// The columns for the device's attribute list: pid first, the rest sorted;
// the name has its own column and what is not a text is dropped.
export function processColumns(names: readonly unknown[]): string[] {
  const given = new Set(names.filter((n): n is string => typeof n === 'string' && n !== '' && n !== NAME_ATTRIBUTE));
  const leading = LEADING.filter((n) => given.has(n));
  const rest = [...given].filter((n) => !LEADING.includes(n)).sort();
  return [...leading, ...rest];
}

// The column's title in the interface language.
export const attributeTitle = (name: string): string => (ATTRIBUTES[name] ? t(ATTRIBUTES[name][0]) : name);

const raw = (v: unknown): string => (v === undefined || v === null ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v));

// One cell: numbers in the attribute's unit, anything else as given.
export function formatAttribute(name: string, v: unknown): string {
  const unit = ATTRIBUTES[name]?.[1] ?? 'plain';
  if (typeof v !== 'number' || !Number.isFinite(v) || unit === 'plain') return raw(v);
  switch (unit) {
    case 'bytes':
      return formatBytes(v);
    case 'percent':
      return formatPercent(v);
    case 'nanoseconds':
      return formatNanoseconds(v);
    case 'count':
      return formatCount(v);
  }
}

// The name column: the app's display name, else the process name.
export function displayName(row: Record<string, unknown>): string {
  const app = row.CFBundleDisplayName;
  if (typeof app === 'string' && app !== '') return app;
  return raw(row[NAME_ATTRIBUTE]);
}

// The width of a column title in the table header's font: measured where
// the page can draw, else estimated (ideographs about twice as wide as
// Latin letters).
let pen: CanvasRenderingContext2D | null | undefined;
function titleWidth(title: string): number {
  if (pen === undefined) pen = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
  if (pen) {
    pen.font = `600 14px ${getComputedStyle(document.body).fontFamily}`;
    return pen.measureText(title).width;
  }
  let w = 0;
  for (const ch of title) w += /[\u2e80-\u9fff\uff00-\uffef]/.test(ch) ? 14 : 8.5;
  return w;
}

// Wide enough for the title, the sort arrows and the cell's padding on one line.
export const columnWidth = (title: string): number => Math.max(110, Math.ceil(titleWidth(title)) + 64);
