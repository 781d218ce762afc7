// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { readSetting, writeSetting } from './persist';

beforeEach(() => {
  localStorage.clear();
  for (const c of document.cookie.split(';')) {
    const name = c.split('=')[0].trim();
    if (name) document.cookie = `${name}=; Path=/; Max-Age=0`;
  }
});

describe('stored settings', () => {
  it('writes both places and reads local storage first', () => {
    writeSetting('tobrin.language', 'zh-CN');
    expect(localStorage.getItem('tobrin.language')).toBe('zh-CN');
    expect(document.cookie).toContain('tobrin_language=zh-CN');
    localStorage.setItem('tobrin.language', 'en-US');
    expect(readSetting('tobrin.language')).toBe('en-US');
  });

  it('falls back to the cookie when local storage is empty (a new origin port)', () => {
    writeSetting('tobrin.skippedVersion', '2026 10 27;x');
    localStorage.clear();
    expect(readSetting('tobrin.skippedVersion')).toBe('2026 10 27;x');
    expect(readSetting('tobrin.language')).toBeNull();
  });
});
