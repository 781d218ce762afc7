import { describe, expect, it } from 'vitest';
import type { ApiResult } from '../../bridge';
import { runDevToolsFlow } from './dev_tools';

const ok = (Data: unknown = null): ApiResult<unknown> => ({ Status: 0, Data, Error: '' });
const failed = (Error: string): ApiResult<unknown> => ({ Status: 1, Data: 'message', Error });

function script(answers: Record<string, ApiResult<unknown>[]>) {
  const calls: string[] = [];
  const call = async (m: string) => {
    calls.push(m);
    const queue = answers[m];
    return queue && queue.length > 1 ? queue.shift()! : queue![0];
  };
  return { calls, call };
}

describe('developer-tools flow', () => {
  it('reveals Developer Mode when the check says dev_mode', async () => {
    const s = script({ CheckDevMode: [failed('dev_mode')], RevealDevMode: [ok()] });
    expect((await runDevToolsFlow(s.call, 0)).kind).toBe('dev_mode');
    expect(s.calls).toEqual(['CheckDevMode', 'RevealDevMode']);
  });
  it('stops at another check failure', async () => {
    const s = script({ CheckDevMode: [failed('device gone')] });
    expect((await runDevToolsFlow(s.call, 0)).kind).toBe('failed');
    expect(s.calls).toEqual(['CheckDevMode']);
  });
  it('is ready at once when an image is mounted', async () => {
    const s = script({ CheckDevMode: [ok()], GetMountedImages: [ok(['AQID'])] });
    expect((await runDevToolsFlow(s.call, 0)).kind).toBe('ready');
    expect(s.calls).toEqual(['CheckDevMode', 'GetMountedImages']);
  });
  it('mounts when nothing is mounted, then lists again', async () => {
    const s = script({ CheckDevMode: [ok()], GetMountedImages: [ok([]), ok(['AQID'])], MountedImages: [ok()] });
    expect((await runDevToolsFlow(s.call, 0)).kind).toBe('ready');
    expect(s.calls).toEqual(['CheckDevMode', 'GetMountedImages', 'MountedImages', 'GetMountedImages']);
  });
  it('a second run starts after the first one ended', async () => {
    const order: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const slow = async (m: string) => {
      order.push(`a:${m}`);
      if (m === 'CheckDevMode') await gate;
      return m === 'GetMountedImages' ? ok(['x']) : ok();
    };
    const fast = async (m: string) => {
      order.push(`b:${m}`);
      return m === 'GetMountedImages' ? ok(['x']) : ok();
    };
    const first = runDevToolsFlow(slow, 15000);
    const second = runDevToolsFlow(fast, 15000);
    await Promise.resolve();
    release();
    await Promise.all([first, second]);
    expect(order).toEqual(['a:CheckDevMode', 'a:GetMountedImages', 'b:CheckDevMode', 'b:GetMountedImages']);
  });
});
