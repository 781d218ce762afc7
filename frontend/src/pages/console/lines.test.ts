// @vitest-environment jsdom
// The console view's limit, batch dropping, follow rule and save name.
import { afterEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_LINE_LIMIT,
  LIMIT_STORAGE_KEY,
  appendBatch,
  atBottom,
  batchOf,
  effectiveLimit,
  saveName,
  storeLimit,
  storedLimit,
  viewText,
} from './lines';

const lines = (n: number, tag = 'l') => Array.from({ length: n }, (_, i) => `${tag}${i}\n`);

describe('line limit', () => {
  it('counts a limit below 10 as 10', () => {
    for (const [given, used] of [[0, 10], [9, 10], [10, 10], [50, 50], [Number.NaN, 10], [-5, 10]]) {
      expect(effectiveLimit(given)).toBe(used);
    }
  });

  it('drops whole batches from the top, keeping a new batch that alone exceeds the limit', () => {
    let b: string[][] = [];
    b = appendBatch(b, lines(10, 'a'), 25);
    b = appendBatch(b, lines(10, 'b'), 25);
    expect(b.map((x) => x.length)).toEqual([10, 10]);
    b = appendBatch(b, lines(6, 'c'), 25);
    expect(b.map((x) => x[0])).toEqual(['b0\n', 'c0\n']);
    b = appendBatch(b, lines(40, 'd'), 25);
    expect(b.map((x) => x.length)).toEqual([40]);
    expect(appendBatch([lines(8)], lines(5), 12).length).toBe(1);
    expect(appendBatch([lines(7)], lines(5), 12).length).toBe(2);
    // Limit 1 counts as 10: the earlier batch of 5 stays beside 5 more.
    expect(appendBatch([lines(5)], lines(5), 1).length).toBe(2);
  });

  it('joins the lines without a separator', () => {
    expect(viewText([['a\n', 'b\n'], ['c\n']])).toBe('a\nb\nc\n');
  });
});

describe('stored limit', () => {
  afterEach(() => localStorage.clear());
  it('defaults to 500 and keeps a choice of the list only', () => {
    expect(storedLimit()).toBe(DEFAULT_LINE_LIMIT);
    storeLimit(100);
    expect(localStorage.getItem(LIMIT_STORAGE_KEY)).toBe('100');
    expect(storedLimit()).toBe(100);
    localStorage.setItem(LIMIT_STORAGE_KEY, '123');
    expect(storedLimit()).toBe(DEFAULT_LINE_LIMIT);
  });
});

describe('view', () => {
  it('follows the end within 15 pixels of the bottom', () => {
    expect(atBottom(885, 100, 1000)).toBe(true);
    expect(atBottom(884, 100, 1000)).toBe(false);
    expect(atBottom(0, 100, 100)).toBe(true);
  });

  it('names the saved log by the time in milliseconds', () => {
    expect(saveName(1714552200123)).toBe('idevice-1714552200123.log');
  });

  it('takes a batch from a list of texts only', () => {
    expect(batchOf(['a\n', 3, 'b\n'])).toEqual(['a\n', 'b\n']);
    expect(batchOf({ Name: 'x.png' })).toBeNull();
  });
});
