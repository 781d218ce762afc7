// A small HTTP back end for the unit tests: answers /api/call/<id> from a
// handler table and serves /api/events from a list of scripted streams.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { configureBridge } from '../bridge/call';

export type CallAnswer =
  | { envelope: unknown }
  | { status: number; body: string };

// What the page said of a call in its headers (undefined: not sent).
export interface CallScope {
  device?: string;
  automatic?: string;
}

export type CallHandler = (args: unknown[], scope: CallScope) => CallAnswer | Promise<CallAnswer>;

export interface StreamScript {
  status?: number;
  // Chunks written in order, then the stream ends unless `hold` is set.
  chunks?: string[];
  hold?: boolean;
}

export interface TestBackend {
  url: string;
  calls: { id: number; args: unknown[] }[];
  // The scope of each call, in the order of calls.
  scopes: CallScope[];
  windowActions: string[];
  handlers: Map<number, CallHandler>;
  streams: StreamScript[];
  streamOpens: number;
  close(): Promise<void>;
}

export const ok = (Data: unknown = null): CallAnswer => ({ envelope: { Status: 0, Data, Error: '' } });
export const fail = (Data: string, Error: string): CallAnswer => ({ envelope: { Status: 1, Data, Error } });

const emptyBackend = (): TestBackend => ({
  url: '',
  calls: [],
  scopes: [],
  windowActions: [],
  handlers: new Map(),
  streams: [],
  streamOpens: 0,
  close: () => Promise.resolve(),
});

// `be` is filled in and returned (so a holder made before the start sees the
// running back end).
export async function startBackend(be: TestBackend = emptyBackend()): Promise<TestBackend> {
  const open = new Set<http.ServerResponse>();
  Object.assign(be, {
    close: () =>
      new Promise<void>((resolve) => {
        for (const r of open) r.destroy();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  });
  const server = http.createServer(async (req, res) => {
    const url = req.url ?? '';
    if (req.method === 'GET' && url === '/api/events') {
      const script = be.streams[be.streamOpens] ?? { hold: true };
      be.streamOpens++;
      res.writeHead(script.status ?? 200, { 'Content-Type': 'text/event-stream' });
      for (const c of script.chunks ?? []) {
        res.write(c);
        await new Promise((r) => setTimeout(r, 5));
      }
      if (script.hold && (script.status ?? 200) === 200) open.add(res);
      else res.end();
      return;
    }
    const w = /^\/api\/window\/(\w+)$/.exec(url);
    if (req.method === 'POST' && w) {
      be.windowActions.push(w[1]);
      res.writeHead(['minimise', 'maximise', 'restore', 'quit'].includes(w[1]) ? 204 : 404).end();
      return;
    }
    const m = /^\/api\/call\/(\d+)$/.exec(url);
    if (req.method !== 'POST' || !m) {
      res.writeHead(404).end('not found');
      return;
    }
    let body = '';
    for await (const chunk of req) body += chunk;
    const id = Number(m[1]);
    const args = JSON.parse(body) as unknown[];
    be.calls.push({ id, args });
    const header = (name: string) => (typeof req.headers[name] === 'string' ? (req.headers[name] as string) : undefined);
    const scope: CallScope = { device: header('x-tobrin-device'), automatic: header('x-tobrin-automatic') };
    be.scopes.push(scope);
    const handler = be.handlers.get(id);
    const answer = handler ? await handler(args, scope) : { status: 404, body: `unknown method ${id}` };
    if ('envelope' in answer) {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer.envelope));
    } else {
      res.writeHead(answer.status, { 'Content-Type': 'text/plain' }).end(answer.body);
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  be.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return be;
}

// One back end for a test file with the bridge pointed at it; each test
// starts with no calls recorded and no handlers.
export function useTestBackend(): TestBackend {
  const be = emptyBackend();
  beforeAll(async () => {
    await startBackend(be);
    configureBridge({ baseUrl: be.url, failedText: () => 'CALL_FAILED' });
  });
  afterAll(() => be.close());
  beforeEach(() => {
    be.calls.length = 0;
    be.scopes.length = 0;
    be.handlers.clear();
  });
  return be;
}

export class MemoryStorage implements Storage {
  private m = new Map<string, string>();
  get length(): number {
    return this.m.size;
  }
  clear(): void {
    this.m.clear();
  }
  getItem(k: string): string | null {
    return this.m.get(k) ?? null;
  }
  key(i: number): string | null {
    return [...this.m.keys()][i] ?? null;
  }
  removeItem(k: string): void {
    this.m.delete(k);
  }
  setItem(k: string, v: string): void {
    this.m.set(k, String(v));
  }
}

export const waitFor = async (cond: () => boolean, ms = 10000): Promise<void> => {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('condition not reached in time');
    await new Promise((r) => setTimeout(r, 10));
  }
};
