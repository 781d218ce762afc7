// Bound calls: POST /api/call/<id> with the JSON argument array; the answer is
// the back end's ApiResult. A call that the bridge itself cannot carry out
// (network failure, a non-200 answer, a body that is not an envelope) becomes
// the CALL_FAILED envelope, so pages only ever see ApiResult values.
import { Method, type MethodName } from './methods';

export interface ApiResult<T = unknown> {
  Status: number;
  Data: T;
  Error: string;
}

export interface BridgeConfig {
  // Origin of the bridge; '' means the page's own origin.
  baseUrl: string;
  // The CALL_FAILED text in the current language.
  failedText: () => string;
}

const config: BridgeConfig = {
  baseUrl: '',
  failedText: () => 'CALL_FAILED',
};

export function configureBridge(update: Partial<BridgeConfig>): void {
  Object.assign(config, update);
}

export function bridgeUrl(path: string): string {
  return config.baseUrl + path;
}

export const isApiResult = (v: unknown): v is ApiResult =>
  typeof v === 'object' &&
  v !== null &&
  typeof (v as ApiResult).Status === 'number' &&
  'Data' in v &&
  typeof (v as ApiResult).Error === 'string';

// Throws with the reason when the bridge cannot carry the call.
async function post(id: number, args: unknown[]): Promise<unknown> {
  const body = JSON.stringify(args);
  const res = await fetch(bridgeUrl(`/api/call/${id}`), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body,
    credentials: 'same-origin',
    cache: 'no-store',
  });
  const text = await res.text();
  if (!res.ok) throw new Error(text.trim() || `HTTP ${res.status}`);
  return JSON.parse(text);
}

function reason(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

// Calls a bound method by numeric identifier. Never rejects.
export async function callId<T = unknown>(
  id: number,
  label: string,
  args: unknown[],
): Promise<ApiResult<T>> {
  try {
    const v = await post(id, args);
    if (!isApiResult(v)) throw new Error(`malformed answer to call ${id}`);
    return v as ApiResult<T>;
  } catch (e) {
    const message = reason(e);
    console.error(`${label} rejected:`, message);
    return { Status: 1, Data: config.failedText() as T, Error: message };
  }
}

// Calls a bound method by name. Never rejects.
export function call<T = unknown>(name: MethodName, ...args: unknown[]): Promise<ApiResult<T>> {
  return callId<T>(Method[name], name, args);
}

// For the methods the pages call without the envelope handling
// (OpenFileExplorer, StartDeviceListener): the outcome is ignored.
export function callBare(name: MethodName, ...args: unknown[]): void {
  post(Method[name], args).catch((e) => console.warn(`${name}:`, reason(e)));
}
