// Coordinates of the two local map datums turned into WGS-84 degrees before
// a position goes to the device. (longitude, latitude) pairs throughout.
export type Datum = 'wgs84' | 'gcj02' | 'bd09';
export type LonLat = [number, number];

const A = 6378245;
const EE = 0.006693421622965943;
const X_PI = (Math.PI * 3000) / 180;

export function outsideArea(lon: number, lat: number): boolean {
  return lon < 72.004 || lon > 137.8347 || lat < 0.8293 || lat > 55.8271;
}

function latOffset(x: number, y: number): number {
  let r = -100 + 2 * x + 3 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * Math.sqrt(Math.abs(x));
  r += ((20 * Math.sin(6 * Math.PI * x) + 20 * Math.sin(2 * Math.PI * x)) * 2) / 3;
  r += ((20 * Math.sin(Math.PI * y) + 40 * Math.sin((Math.PI * y) / 3)) * 2) / 3;
  r += ((160 * Math.sin((Math.PI * y) / 12) + 320 * Math.sin((Math.PI * y) / 30)) * 2) / 3;
  return r;
}

function lonOffset(x: number, y: number): number {
  let r = 300 + x + 2 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * Math.sqrt(Math.abs(x));
  r += ((20 * Math.sin(6 * Math.PI * x) + 20 * Math.sin(2 * Math.PI * x)) * 2) / 3;
  r += ((20 * Math.sin(Math.PI * x) + 40 * Math.sin((Math.PI * x) / 3)) * 2) / 3;
  r += ((150 * Math.sin((Math.PI * x) / 12) + 300 * Math.sin((Math.PI * x) / 30)) * 2) / 3;
  return r;
}

export function wgs84ToGcj02(lon: number, lat: number): LonLat {
  if (outsideArea(lon, lat)) return [lon, lat];
  const x = lon - 105;
  const y = lat - 35;
  const r = (lat * Math.PI) / 180;
  const m = 1 - EE * Math.sin(r) * Math.sin(r);
  const s = Math.sqrt(m);
  const dLat = (latOffset(x, y) * 180) / (((A * (1 - EE)) / (m * s)) * Math.PI);
  const dLon = (lonOffset(x, y) * 180) / ((A / s) * Math.cos(r) * Math.PI);
  return [lon + dLon, lat + dLat];
}

export function gcj02ToWgs84(lon: number, lat: number): LonLat {
  if (outsideArea(lon, lat)) return [lon, lat];
  let x = lon;
  let y = lat;
  for (let i = 0; i < 30; i++) {
    const [gx, gy] = wgs84ToGcj02(x, y);
    const dx = lon - gx;
    const dy = lat - gy;
    x += dx;
    y += dy;
    if (Math.abs(dx) < 1e-9 && Math.abs(dy) < 1e-9) break;
  }
  return [x, y];
}

export function bd09ToGcj02(lon: number, lat: number): LonLat {
  const x = lon - 0.0065;
  const y = lat - 0.006;
  const z = Math.sqrt(x * x + y * y) - 0.00002 * Math.sin(y * X_PI);
  const theta = Math.atan2(y, x) - 0.000003 * Math.cos(x * X_PI);
  return [z * Math.cos(theta), z * Math.sin(theta)];
}

export function toWgs84(source: Datum, lon: number, lat: number): LonLat {
  if (source === 'gcj02') return gcj02ToWgs84(lon, lat);
  if (source === 'bd09') return gcj02ToWgs84(...bd09ToGcj02(lon, lat));
  return [lon, lat];
}

// The shortest text that reads back as the same number (exponent form for
// very small magnitudes, which the back end accepts).
export const coordinateText = (v: number): string => String(v);

// The dialog's field checks: a message key, or null when the text is fine.
export function checkCoordinate(text: string, limit: 90 | 180): string | null {
  const s = text.trim();
  const v = Number(s);
  if (s === '' || !Number.isFinite(v) || Math.abs(v) > limit) return limit === 180 ? 'LONGITUDE_INVALID' : 'LATITUDE_INVALID';
  return null;
}
