// The parent links of the process page.
import { describe, expect, it } from 'vitest';
import { parentLinks, relatedPids } from './parents';

const procs = [
  { Pid: 901, Name: 'MiniApp', CFBundleDisplayName: 'Mini' },
  { Pid: 812, Name: 'WeChat' },
  { Pid: 903, Name: 'helper' },
];

describe('parent links', () => {
  it('keeps the last pair of each ppid and names the pid when known', () => {
    const links = parentLinks(
      [
        { pid: 903, ppid: 812 },
        { pid: 901, ppid: 812 },
        { pid: 77, ppid: 1 },
      ].map((p) => ({ pid: String(p.pid), ppid: String(p.ppid) })),
      procs,
    );
    expect([...links.keys()]).toEqual(['812', '1']);
    expect(links.get('812')?.label).toBe('901(Mini)');
    expect(links.get('1')?.label).toBe('77');
  });

  it('relates the processes of a pair in both directions', () => {
    const links = parentLinks([{ pid: '901', ppid: '812' }], procs);
    expect([...relatedPids(812, links)]).toEqual([901]);
    expect([...relatedPids(901, links)]).toEqual([812]);
    expect(relatedPids(903, links).size).toBe(0);
  });
});
