// The install's progress bar: the device's percentages for the package this
// page is installing (another window may install another one at the same
// time), within 0 to 100 and never going back.
export function nextInstallPercent(shown: number, path: string, payload: unknown): number {
  if (typeof payload !== 'object' || payload === null) return shown;
  const { Path, Percent } = payload as { Path?: unknown; Percent?: unknown };
  if (Path !== path || typeof Percent !== 'number' || !Number.isFinite(Percent)) return shown;
  return Math.max(shown, Math.min(100, Math.round(Percent)));
}
