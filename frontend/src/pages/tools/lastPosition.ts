// The position the location dialog last gave each device, kept with the
// page's stored settings, so the dialog reopens there rather than at 0, 0.
import { readSetting, writeSetting } from '../../stores/persist';
import type { Datum } from './datum';

export interface Position {
  lon: string;
  lat: string;
  source: Datum;
}

const DATUMS: readonly string[] = ['wgs84', 'gcj02', 'bd09'];
const key = (serial: string) => `location-last-${serial}`;

export const START_POSITION: Readonly<Position> = { lon: '0', lat: '0', source: 'wgs84' };

// The stored position of the device; the start position when none (or no
// readable one) is stored.
export function lastPosition(serial: string | undefined): Position {
  if (!serial) return { ...START_POSITION };
  try {
    const p = JSON.parse(readSetting(key(serial)) ?? 'null') as Partial<Position> | null;
    if (p && typeof p.lon === 'string' && typeof p.lat === 'string' && DATUMS.includes(String(p.source)))
      return { lon: p.lon, lat: p.lat, source: p.source as Datum };
  } catch {
    // a stored value of another form counts as none
  }
  return { ...START_POSITION };
}

export function rememberPosition(serial: string | undefined, p: Position): void {
  if (serial) writeSetting(key(serial), JSON.stringify({ lon: p.lon, lat: p.lat, source: p.source }));
}

// The map service's "longitude,latitude" answer as the position the device
// was given (sent unconverted, so in the device's own datum).
export function positionOfAnswer(text: unknown): Position | null {
  if (typeof text !== 'string') return null;
  const [lon, lat, more] = text.split(',').map((s) => s.trim());
  if (more !== undefined || !lon || !lat || !Number.isFinite(Number(lon)) || !Number.isFinite(Number(lat))) return null;
  return { lon, lat, source: 'wgs84' };
}
