// The process page's parent links from the log scan's pairs {pid, ppid}:
// one entry per "ppid" (the last pair wins), labelled with its "pid" and,
// when known, the display name of the app running under that pid.

import type { ScanPair } from '../../bridge/replies';

export interface NamedProcess {
  Pid: number;
  Name: string;
  CFBundleDisplayName?: string;
}

export interface ParentLink {
  pid: string;
  ppid: string;
  label: string;
}

export function parentLinks(pairs: ScanPair[], processes: NamedProcess[]): Map<string, ParentLink> {
  const names = new Map(processes.map((p) => [String(p.Pid), p.CFBundleDisplayName || p.Name]));
  const links = new Map<string, ParentLink>();
  for (const { pid, ppid } of pairs) {
    const name = names.get(pid);
    links.set(ppid, { pid, ppid, label: name ? `${pid}(${name})` : pid });
  }
  return links;
}

// The pids paired with `pid` in either direction.
export function relatedPids(pid: number, links: Map<string, ParentLink>): Set<number> {
  const out = new Set<number>();
  const p = String(pid);
  for (const l of links.values()) {
    if (l.pid === p) out.add(Number(l.ppid));
    if (l.ppid === p) out.add(Number(l.pid));
  }
  return out;
}
