import { describe, expect, it } from 'vitest';
import { batches, formatSize } from './size';

describe('app sizes and icon batches', () => {
  it('formats byte counts', () => {
    expect(formatSize(0)).toBe('0 B');
    expect(formatSize(1536)).toBe('1.5 KB');
    expect(formatSize(52428800)).toBe('50.0 MB');
    expect(formatSize(157286400)).toBe('150 MB');
    expect(formatSize(undefined)).toBe('-');
    expect(formatSize(-1)).toBe('-');
  });
  it('cuts batches of at most 60', () => {
    const ids = Array.from({ length: 121 }, (_, i) => `a${i}`);
    expect(batches(ids).map((b) => b.length)).toEqual([60, 60, 1]);
    expect(batches([])).toEqual([]);
  });
});
