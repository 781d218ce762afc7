// One device folder at a time: what a failed or odd listing leaves on show.
import { describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '../../bridge';
import { useFolder } from './folder';
import type { AfcEntry } from '../../bridge/replies';

vi.mock('../../ui/result', () => ({ checkResult: (r: ApiResult) => r.Status === 0 }));

const entry = (Name: string): AfcEntry =>
  ({ Name, Type: 'S_IFREG', Mode: 0, Size: 1, Blocks: 1, Nlink: 1, MTimeNs: 0, BTimeNs: 0, LinkTarget: '' }) as AfcEntry;
const answer = (Status: number, Data: unknown) => ({ Status, Data, Error: Status ? 'no' : '' }) as ApiResult<AfcEntry[] | null>;

describe('useFolder', () => {
  it('keeps the last folder that listed, and its rows, when a listing fails', async () => {
    const answers = [answer(0, [entry('a.txt')]), answer(1, 'no')];
    const busy: boolean[] = [];
    const f = useFolder(() => Promise.resolve(answers.shift()!), (on) => busy.push(on));
    await f.list('./Docs');
    await f.list('./Gone');
    expect(f.folder.value).toBe('./Docs');
    expect(f.rows.value.map((r) => r.path)).toEqual(['./Docs/a.txt']);
    expect(busy).toEqual([true, false, true, false]);
  });

  it.each([null, 'text', { Name: 'x' }])('shows an empty folder for a listing of %j', async (data) => {
    const f = useFolder(() => Promise.resolve(answer(0, data)), () => undefined);
    await f.list('./Docs');
    expect(f.folder.value).toBe('./Docs');
    expect(f.rows.value).toEqual([]);
  });

  it('ends the busy state when the listing throws', async () => {
    const busy: boolean[] = [];
    const f = useFolder(() => Promise.reject(new Error('gone')), (on) => busy.push(on));
    await expect(f.list('./Docs')).rejects.toThrow('gone');
    expect(busy).toEqual([true, false]);
    expect(f.folder.value).toBe('.');
  });
});
