// The developer-tools flow: Developer Mode checked (and revealed when off),
// then the mounted images listed and, when none is, an image mounted and the
// list read again. A new run waits up to 15 s for the one before.
import type { ApiResult } from '../../bridge';

export type Caller = (method: 'CheckDevMode' | 'RevealDevMode' | 'GetMountedImages' | 'MountedImages') => Promise<ApiResult<unknown>>;
export type FlowOutcome =
  | { kind: 'ready' }
  | { kind: 'dev_mode' }
  | { kind: 'not_mounted' }
  | { kind: 'failed'; result: ApiResult<unknown> };

export const PREVIOUS_RUN_WAIT_MS = 15000;
let previous: Promise<unknown> = Promise.resolve();

const mounted = (r: ApiResult<unknown>) => r.Status === 0 && Array.isArray(r.Data) && r.Data.length > 0;

async function flow(call: Caller): Promise<FlowOutcome> {
  const check = await call('CheckDevMode');
  if (check.Status !== 0) {
    if (check.Error !== 'dev_mode') return { kind: 'failed', result: check };
    const reveal = await call('RevealDevMode');
    return reveal.Status === 0 ? { kind: 'dev_mode' } : { kind: 'failed', result: reveal };
  }
  const first = await call('GetMountedImages');
  if (mounted(first)) return { kind: 'ready' };
  const mount = await call('MountedImages');
  if (mount.Status !== 0) return { kind: 'failed', result: mount };
  const again = await call('GetMountedImages');
  if (mounted(again)) return { kind: 'ready' };
  return again.Status === 0 ? { kind: 'not_mounted' } : { kind: 'failed', result: again };
}

export function runDevToolsFlow(call: Caller, waitMs = PREVIOUS_RUN_WAIT_MS): Promise<FlowOutcome> {
  const before = previous;
  const waited = Promise.race([before, new Promise((r) => setTimeout(r, waitMs))]);
  const run = waited.then(() => flow(call));
  previous = run.catch(() => undefined);
  return run;
}
