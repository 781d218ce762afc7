import { describe, expect, it } from 'vitest';
import { BOUND_OBJECTS, METHOD_COUNT, Method, UNNAMED_IDS, methodName } from './methods';

const entries = Object.entries(Method) as [string, number][];

describe('method identifiers', () => {
  it('covers every identifier exactly once, named or unnamed', () => {
    const ids = [...entries.map(([, id]) => id), ...UNNAMED_IDS].sort((a, b) => a - b);
    expect(ids).toEqual([...Array(METHOD_COUNT).keys()]);
  });

  it('has contiguous object ranges from 0 to the last identifier', () => {
    let next = 0;
    for (const o of BOUND_OBJECTS) {
      expect(o.first).toBe(next);
      next = o.last + 1;
    }
    expect(next).toBe(METHOD_COUNT);
  });

  // Within one object the identifiers follow the byte order of the names.
  it.each(BOUND_OBJECTS.map((o) => [o.name, o] as const))('orders %s by name bytes', (_, o) => {
    const names = entries
      .filter(([, id]) => id >= o.first && id <= o.last)
      .sort((a, b) => a[1] - b[1])
      .map(([n]) => n);
    expect(names.length).toBeGreaterThan(0);
    for (let i = 1; i < names.length; i++) expect(names[i - 1] < names[i]).toBe(true);
  });

  it('maps a few well-known names both ways', () => {
    expect([Method.CheckConfig, Method.SetLanguage, Method.StartDeviceListener, Method.ValidateUnbackKeychainPassword]).toEqual([0, 88, 17, 181]);
    expect(methodName(10)).toBe('SetConfig');
    expect(methodName(65)).toBeUndefined();
  });
});
