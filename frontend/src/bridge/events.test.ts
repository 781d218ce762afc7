import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { configureBridge } from './call';
import { EventStream, SseParser } from './events';
import { startBackend, waitFor, type TestBackend } from '../testing/backend';

describe('SseParser', () => {
  const cases: { name: string; chunks: string[]; want: [string, string][] }[] = [
    { name: 'one event', chunks: ['event: a\ndata: {"x":1}\n\n'], want: [['a', '{"x":1}']] },
    { name: 'split mid-line and mid-field', chunks: ['eve', 'nt: a\nda', 'ta: 1', '2\n', '\n'], want: [['a', '12']] },
    { name: 'CRLF split between CR and LF', chunks: ['event: a\r', '\ndata: 1\r\n\r', '\n'], want: [['a', '1']] },
    { name: 'lone CR line ends', chunks: ['event: a\rdata: 1\r\rdata: 2'], want: [['a', '1']] },
    { name: 'multi-line data joined by LF', chunks: ['data: a\ndata: b\n\n'], want: [['message', 'a\nb']] },
    { name: 'comments and unknown fields ignored', chunks: [': ping\nid: 3\nretry: 10\nevent: b\ndata:x\n\n'], want: [['b', 'x']] },
    { name: 'event without data not dispatched', chunks: ['event: a\n\nevent: b\ndata: 2\n\n'], want: [['b', '2']] },
    { name: 'name does not leak into the next event', chunks: ['event: a\ndata: 1\n\ndata: 2\n\n'], want: [['a', '1'], ['message', '2']] },
    { name: 'incomplete event held back', chunks: ['event: a\ndata: 1\n'], want: [] },
  ];
  it.each(cases.map((c) => [c.name, c] as const))('%s', (_, c) => {
    const got: [string, string][] = [];
    const p = new SseParser((n, d) => got.push([n, d]));
    c.chunks.forEach((ch) => p.push(ch));
    expect(got).toEqual(c.want);
  });
});

describe('EventStream', () => {
  let be: TestBackend;
  let stream: EventStream | null = null;

  beforeAll(async () => {
    be = await startBackend();
    configureBridge({ baseUrl: be.url });
  });
  afterAll(() => {
    stream?.stop();
    return be.close();
  });
  beforeEach(() => {
    stream?.stop();
    be.streams.length = 0;
    be.streamOpens = 0;
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });

  it('delivers decoded payloads to the handlers of their name only', async () => {
    be.streams.push({ chunks: ['event: dirveInstall\ndata: {"key":"dirveInstall","text":"t"}\n\n', 'event: other\ndata: 1\n\n', 'event: plain\ndata: not json\n\n'], hold: true });
    stream = new EventStream({ minDelayMs: 10 });
    const got: unknown[] = [];
    stream.on('dirveInstall', (p) => got.push(p));
    stream.on('plain', (p) => got.push(p));
    stream.start();
    await waitFor(() => got.length === 2);
    expect(got).toEqual([{ key: 'dirveInstall', text: 't' }, 'not json']);
  });

  it('reconnects after the stream ends and after a refused answer, keeping its handlers', async () => {
    be.streams.push(
      { chunks: ['event: e\ndata: 1\n\n'] }, // ends
      { status: 403 }, // refused
      { status: 503 },
      { chunks: ['event: e\ndata: 2\n\n'], hold: true },
    );
    const states: boolean[] = [];
    stream = new EventStream({ minDelayMs: 5, maxDelayMs: 20, onConnected: (c) => states.push(c) });
    const got: unknown[] = [];
    stream.on('e', (p) => got.push(p));
    stream.start();
    await waitFor(() => got.length === 2);
    expect(got).toEqual([1, 2]);
    expect(be.streamOpens).toBe(4);
    expect(states).toEqual([true, false, true]);
  });

  it('does not reconnect after stop', async () => {
    be.streams.push({ chunks: ['event: e\ndata: 1\n\n'], hold: true });
    stream = new EventStream({ minDelayMs: 5 });
    const got: unknown[] = [];
    const off = stream.on('e', (p) => got.push(p));
    stream.start();
    await waitFor(() => got.length === 1);
    off();
    stream.stop();
    await new Promise((r) => setTimeout(r, 60));
    expect(be.streamOpens).toBe(1);
  });

  it('keeps delivering when one handler throws', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    be.streams.push({ chunks: ['event: e\ndata: 1\n\nevent: e\ndata: 2\n\n'], hold: true });
    stream = new EventStream({ minDelayMs: 5 });
    const got: unknown[] = [];
    stream.on('e', () => {
      throw new Error('boom');
    });
    stream.on('e', (p) => got.push(p));
    stream.start();
    await waitFor(() => got.length === 2);
    expect(got).toEqual([1, 2]);
  });
});
