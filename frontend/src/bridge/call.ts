// Bound calls: POST /api/call/<id> with the JSON argument array; the answer is
// the back end's ApiResult. A call that the bridge itself cannot carry out
// (network failure, a non-200 answer, a body that is not an envelope) becomes
// the CALL_FAILED envelope, so pages only ever see ApiResult values.
import { Method, type MethodArgs, type MethodName, type MethodResult } from './methods';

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

// The device the page shows (its UDID, '' for none; null before the page
// has said), sent with every call: the back end runs a device action only
// against the device the user saw.
let shownDevice: string | null = null;

export function setShownDevice(udid: string | null): void {
  shownDevice = udid;
}

// A JSON string in ASCII only, as a header value must be.
const asciiJson = (s: string) =>
  JSON.stringify(s).replace(/[\u007f-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);

export interface CallOptions {
  // The page makes the call on its own (an automatic pick), not the user.
  automatic?: boolean;
}

function callHeaders(options: CallOptions): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (shownDevice !== null) headers['X-Tobrin-Device'] = asciiJson(shownDevice);
  if (options.automatic) headers['X-Tobrin-Automatic'] = '1';
  return headers;
}

// Throws with the reason when the bridge cannot carry the call.
async function post(id: number, args: unknown[], options: CallOptions = {}): Promise<unknown> {
  const body = JSON.stringify(args);
  const res = await fetch(bridgeUrl(`/api/call/${id}`), {
    method: 'POST',
    headers: callHeaders(options),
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
  options: CallOptions = {},
): Promise<ApiResult<T>> {
  try {
    const v = await post(id, args, options);
    if (!isApiResult(v)) throw new Error(`malformed answer to call ${id}`);
    return v as ApiResult<T>;
  } catch (e) {
    const message = reason(e);
    console.error(`${label} rejected:`, message);
    return { Status: 1, Data: config.failedText() as T, Error: message };
  }
}

// Calls a bound method by name, with the arguments it takes. Never rejects.
export function call<N extends MethodName>(name: N, ...args: MethodArgs<N>): Promise<ApiResult<MethodResult<N>>> {
  return callId<MethodResult<N>>(Method[name], name, args);
}

// The same for a call the page makes on its own.
export function callAutomatic<N extends MethodName>(name: N, ...args: MethodArgs<N>): Promise<ApiResult<MethodResult<N>>> {
  return callId<MethodResult<N>>(Method[name], name, args, { automatic: true });
}

// For the methods the pages call without the envelope handling
// (OpenFileExplorer, StartDeviceListener): the outcome is ignored.
export function callBare<N extends MethodName>(name: N, ...args: MethodArgs<N>): void {
  post(Method[name], args).catch((e) => console.warn(`${name}:`, reason(e)));
}
