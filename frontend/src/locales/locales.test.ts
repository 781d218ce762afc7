import { describe, expect, it } from 'vitest';
import enUS from './en-US';
import zhCN from './zh-CN';

const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('front-end catalogue', () => {
  it('has the same keys in both languages', () => {
    expect(Object.keys(zhCN).sort()).toEqual(Object.keys(enUS).sort());
  });

  it('has a non-empty text for every key, with the same placeholders', () => {
    const zh = zhCN as Record<string, string>;
    for (const [key, en] of Object.entries(enUS)) {
      expect(en.trim(), key).not.toBe('');
      expect(zh[key].trim(), key).not.toBe('');
      expect(placeholders(zh[key]), key).toEqual(placeholders(en));
    }
  });

  it('names each key in one piece only (a later piece would hide the first text)', () => {
    for (const pieces of [
      import.meta.glob<{ default: Record<string, string> }>('./*.en-US.ts', { eager: true }),
      import.meta.glob<{ default: Record<string, string> }>('./*.zh-CN.ts', { eager: true }),
    ]) {
      const owner = new Map<string, string>();
      for (const [file, mod] of Object.entries(pieces))
        for (const key of Object.keys(mod.default)) {
          expect(owner.get(key), `${key} in ${file}`).toBeUndefined();
          owner.set(key, file);
        }
      expect(owner.size).toBeGreaterThan(100);
    }
  });

  it('carries the fixed texts of the call failure and the error box', () => {
    expect(enUS.CALL_FAILED).toBe('The operation was interrupted unexpectedly. Please try again.');
    expect(zhCN.CALL_FAILED).toBe('操作异常中断，请重试');
    expect([enUS.ERROR_TITLE, zhCN.ERROR_TITLE]).toEqual(['Error', '错 误']);
    expect(enUS.CURRENT_VERSION).toBe('Current Version：');
    expect(enUS.DEVICE_CONNECT_ISSUE).toBe('Device connection issue!');
  });
});
