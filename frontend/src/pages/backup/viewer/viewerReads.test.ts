import { describe, expect, it } from 'vitest';
import type { ApiResult } from '../../../bridge';
import { ViewerReads } from './viewerReads';

// A reader whose answers the test releases one by one.
function heldReader() {
  const pending: { args: [string, string]; answer: (r: ApiResult) => void }[] = [];
  const read = (p: string, k: string) =>
    new Promise<ApiResult>((resolve) => pending.push({ args: [p, k], answer: resolve }));
  return { read, pending };
}

describe('content viewer reads', () => {
  it('drops an answer that arrives after a newer read began', async () => {
    const { read, pending } = heldReader();
    const reads = new ViewerReads(read);
    const first = reads.load('/t', 'sms');
    const second = reads.load('/t', 'contacts');
    pending[1].answer({ Status: 0, Data: [{ ID: 2 }], Error: '' });
    pending[0].answer({ Status: 0, Data: [{ ID: 1 }], Error: '' });
    expect(await second).toEqual({ kind: 'loaded', data: [{ ID: 2 }] });
    expect(await first).toEqual({ kind: 'stale' });
    expect(pending.map((p) => p.args)).toEqual([
      ['/t', 'sms'],
      ['/t', 'contacts'],
    ]);
  });

  it('shows a null list as empty and passes failures on', async () => {
    const { read, pending } = heldReader();
    const reads = new ViewerReads(read);
    const empty = reads.load('/t', 'notes');
    pending[0].answer({ Status: 0, Data: null, Error: '' });
    expect(await empty).toEqual({ kind: 'loaded', data: [] });
    const failed = reads.load('/t', 'calendar');
    const bad = { Status: 1, Data: 'Unknown data type', Error: 'Unknown data type' };
    pending[1].answer(bad);
    expect(await failed).toEqual({ kind: 'failed', result: bad });
  });

  it('drops the answer of a read begun before a drop', async () => {
    const { read, pending } = heldReader();
    const reads = new ViewerReads(read);
    const before = reads.load('/t', 'calendar');
    reads.drop();
    pending[0].answer({ Status: 0, Data: [{ ID: 1 }], Error: '' });
    expect(await before).toEqual({ kind: 'stale' });
  });
});
