// The back end's event stream (GET /api/events, Server-Sent Events). Read with
// fetch rather than EventSource so that a refused or dropped stream is always
// retried: EventSource gives up for good on a non-200 answer.
import { bridgeUrl } from './call';

export type EventHandler = (payload: unknown) => void;

export interface EventStreamOptions {
  path?: string;
  // Reconnect delay: starts at minDelayMs, doubles per failed attempt up to maxDelayMs.
  minDelayMs?: number;
  maxDelayMs?: number;
  onConnected?: (connected: boolean) => void;
}

// Parses the SSE wire format incrementally; calls `dispatch` per complete event.
export class SseParser {
  private buffer = '';
  private event = '';
  private data: string[] = [];

  constructor(private readonly dispatch: (name: string, data: string) => void) {}

  push(chunk: string): void {
    this.buffer += chunk;
    for (;;) {
      const nl = this.buffer.search(/\r\n|\r|\n/);
      if (nl < 0) return;
      // A lone CR at the end may be the first half of CRLF: wait for more.
      if (this.buffer[nl] === '\r' && nl === this.buffer.length - 1) return;
      const line = this.buffer.slice(0, nl);
      const skip = this.buffer.startsWith('\r\n', nl) ? 2 : 1;
      this.buffer = this.buffer.slice(nl + skip);
      this.line(line);
    }
  }

  reset(): void {
    this.buffer = '';
    this.event = '';
    this.data = [];
  }

  private line(line: string): void {
    if (line === '') {
      if (this.data.length) this.dispatch(this.event || 'message', this.data.join('\n'));
      this.event = '';
      this.data = [];
      return;
    }
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') this.event = value;
    else if (field === 'data') this.data.push(value);
  }
}

function decodePayload(data: string): unknown {
  try {
    return JSON.parse(data);
  } catch {
    return data;
  }
}

export class EventStream {
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private abort: AbortController | null = null;
  private running = false;
  private wake: (() => void) | null = null;
  private readonly opts: Required<Omit<EventStreamOptions, 'onConnected'>> &
    Pick<EventStreamOptions, 'onConnected'>;

  constructor(options: EventStreamOptions = {}) {
    this.opts = {
      path: options.path ?? '/api/events',
      minDelayMs: options.minDelayMs ?? 500,
      maxDelayMs: options.maxDelayMs ?? 5000,
      onConnected: options.onConnected,
    };
  }

  on(name: string, handler: EventHandler): () => void {
    let set = this.handlers.get(name);
    if (!set) this.handlers.set(name, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    void this.loop();
  }

  stop(): void {
    this.running = false;
    this.abort?.abort();
    this.wake?.();
  }

  private emit(name: string, data: string): void {
    const set = this.handlers.get(name);
    if (!set) return;
    const payload = decodePayload(data);
    for (const h of [...set]) {
      try {
        h(payload);
      } catch (e) {
        console.error(`event ${name} handler failed:`, e);
      }
    }
  }

  private async loop(): Promise<void> {
    let delay = this.opts.minDelayMs;
    while (this.running) {
      const opened = await this.once();
      if (!this.running) break;
      delay = opened ? this.opts.minDelayMs : Math.min(delay * 2, this.opts.maxDelayMs);
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, delay);
        this.wake = () => {
          clearTimeout(timer);
          resolve();
        };
      });
      this.wake = null;
    }
  }

  // One connection; true when the stream was opened (so the next retry starts fast).
  private async once(): Promise<boolean> {
    this.abort = new AbortController();
    const parser = new SseParser((n, d) => this.emit(n, d));
    let opened = false;
    try {
      const res = await fetch(bridgeUrl(this.opts.path), {
        headers: { Accept: 'text/event-stream' },
        credentials: 'same-origin',
        cache: 'no-store',
        signal: this.abort.signal,
      });
      if (!res.ok || !res.body) throw new Error(`event stream: HTTP ${res.status}`);
      opened = true;
      this.opts.onConnected?.(true);
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        parser.push(decoder.decode(value, { stream: true }));
      }
    } catch (e) {
      if (this.running) console.warn('event stream:', e instanceof Error ? e.message : e);
    } finally {
      if (opened) this.opts.onConnected?.(false);
      this.abort = null;
    }
    return opened;
  }
}

// The page's one stream.
export const events = new EventStream();
