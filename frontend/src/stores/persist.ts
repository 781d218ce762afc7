// The page's stored settings. localStorage is per origin, and the bridge's
// origin carries a new port at every start, so each value is also kept in a
// cookie (cookies are per host, not per port) where the browser keeps them.
const YEAR_SECONDS = 365 * 24 * 3600;

const storage = (): Storage | undefined => (globalThis as { localStorage?: Storage }).localStorage;
const doc = (): Document | undefined => (globalThis as { document?: Document }).document;

const cookieName = (key: string) => key.replace(/[^A-Za-z0-9_-]/g, '_');

export function readSetting(key: string): string | null {
  const local = storage()?.getItem(key);
  if (local !== null && local !== undefined) return local;
  const name = cookieName(key) + '=';
  for (const part of (doc()?.cookie ?? '').split(';')) {
    const p = part.trim();
    if (p.startsWith(name)) return decodeURIComponent(p.slice(name.length));
  }
  return null;
}

export function writeSetting(key: string, value: string): void {
  storage()?.setItem(key, value);
  const d = doc();
  if (d) d.cookie = `${cookieName(key)}=${encodeURIComponent(value)}; Path=/; Max-Age=${YEAR_SECONDS}; SameSite=Strict`;
}
