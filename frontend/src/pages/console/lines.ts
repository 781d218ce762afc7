// The console view's rules: the line limit and its stored choice, the
// batches kept under it, the follow-the-end test, the keyword's settling
// time and the save name.
export const LINE_LIMITS = [50, 100, 200, 300, 500] as const;
export const DEFAULT_LINE_LIMIT = 500;
export const LIMIT_STORAGE_KEY = 'console-log-limit';
const MIN_LIMIT = 10;
const FOLLOW_SLACK_PX = 15;
// How long the keyword field must rest before a running console takes it.
export const KEYWORD_SETTLE_MS = 400;

// A limit below 10 (or no number) counts as 10.
export function effectiveLimit(limit: number): number {
  return Number.isFinite(limit) && limit >= MIN_LIMIT ? limit : MIN_LIMIT;
}

const storage = (): Storage | undefined => (globalThis as { localStorage?: Storage }).localStorage;

export function storedLimit(): number {
  const v = Number(storage()?.getItem(LIMIT_STORAGE_KEY));
  return (LINE_LIMITS as readonly number[]).includes(v) ? v : DEFAULT_LINE_LIMIT;
}

export function storeLimit(limit: number): void {
  storage()?.setItem(LIMIT_STORAGE_KEY, String(limit));
}

// Whole earlier batches leave from the top while what is shown plus the new
// batch would exceed the limit; the new batch is always kept, even alone
// above it.
export function appendBatch(batches: string[][], batch: string[], limit: number): string[][] {
  const max = effectiveLimit(limit);
  let shown = batches.reduce((n, b) => n + b.length, 0);
  let drop = 0;
  while (drop < batches.length && shown + batch.length > max) {
    shown -= batches[drop].length;
    drop += 1;
  }
  return [...batches.slice(drop), batch];
}

export const viewText = (batches: string[][]): string => batches.map((b) => b.join('')).join('');

// The view follows the end only when it was within 15 pixels of the bottom.
export function atBottom(scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  return scrollHeight - (scrollTop + clientHeight) <= FOLLOW_SLACK_PX;
}

export const saveName = (nowMs: number): string => `idevice-${nowMs}.log`;

// event_Message of the console: a list of texts (anything else is ignored).
export function batchOf(payload: unknown): string[] | null {
  if (!Array.isArray(payload)) return null;
  return payload.filter((l): l is string => typeof l === 'string');
}
