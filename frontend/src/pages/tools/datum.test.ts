import { describe, expect, it } from 'vitest';
import { bd09ToGcj02, checkCoordinate, coordinateText, gcj02ToWgs84, toWgs84, wgs84ToGcj02 } from './datum';

describe('datum conversion', () => {
  it('turns gcj02 into wgs84', () => {
    const [lon, lat] = toWgs84('gcj02', 116.4, 39.9);
    expect(lat).toBeCloseTo(39.898598, 5);
    expect(lon).toBeCloseTo(116.393759, 5);
    const [gx, gy] = wgs84ToGcj02(lon, lat);
    expect(gx).toBeCloseTo(116.4, 8);
    expect(gy).toBeCloseTo(39.9, 8);
  });
  it('turns bd09 into gcj02, then wgs84', () => {
    const [gx, gy] = bd09ToGcj02(116.4, 39.9);
    expect(gx).toBeCloseTo(116.393607, 5);
    expect(gy).toBeCloseTo(39.893669, 5);
    const [lon, lat] = toWgs84('bd09', 116.4, 39.9);
    expect(lat).toBeCloseTo(39.89227, 5);
    expect(lon).toBeCloseTo(116.38737, 5);
  });
  it('leaves points outside the area and wgs84 input unchanged', () => {
    expect(toWgs84('gcj02', 10, 10)).toEqual([10, 10]);
    expect(gcj02ToWgs84(137.9, 30)).toEqual([137.9, 30]);
    expect(toWgs84('wgs84', 116.4, 39.9)).toEqual([116.4, 39.9]);
  });
  it('checks the fields and writes exact texts', () => {
    expect(checkCoordinate(' 180 ', 180)).toBeNull();
    expect(checkCoordinate('180.1', 180)).toBe('LONGITUDE_INVALID');
    expect(checkCoordinate('', 90)).toBe('LATITUDE_INVALID');
    expect(checkCoordinate('Infinity', 90)).toBe('LATITUDE_INVALID');
    expect(checkCoordinate('abc', 90)).toBe('LATITUDE_INVALID');
    expect(coordinateText(1e-7)).toBe('1e-7');
    expect(Number(coordinateText(39.89859812345678))).toBe(39.89859812345678);
  });
});
