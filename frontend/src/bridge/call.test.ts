import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { call, callAutomatic, callBare, callId, configureBridge, setShownDevice } from './call';
import { Method } from './methods';
import { fail, ok, startBackend, waitFor, type TestBackend } from '../testing/backend';

let be: TestBackend;
let failedText = 'CALL_FAILED-en';

beforeAll(async () => {
  be = await startBackend();
  configureBridge({ baseUrl: be.url, failedText: () => failedText });
});
afterAll(() => be.close());
beforeEach(() => {
  be.calls.length = 0;
  be.scopes.length = 0;
  be.handlers.clear();
  failedText = 'CALL_FAILED-en';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

describe('call', () => {
  it('posts the argument array to the method id and returns the envelope unchanged', async () => {
    be.handlers.set(Method.SetConfig, () => ok({ echo: 1 }));
    const res = await callId(Method.SetConfig, 'SetConfig', ['/data/x', 2, { a: [1] }]);
    expect(be.calls).toEqual([{ id: 10, args: ['/data/x', 2, { a: [1] }] }]);
    expect(res).toEqual({ Status: 0, Data: { echo: 1 }, Error: '' });
  });

  it('passes a failed envelope of the back end through as it is', async () => {
    be.handlers.set(Method.SetLanguage, () => fail('Unsupported language', 'unsupported language "xx"'));
    expect(await call('SetLanguage', 'xx')).toEqual({
      Status: 1,
      Data: 'Unsupported language',
      Error: 'unsupported language "xx"',
    });
  });

  it('says which device the page shows, and which calls the page makes on its own', async () => {
    be.handlers.set(Method.DeviceInfo, () => ok());
    be.scopes.length = 0;
    await call('DeviceInfo');  // before the page has said anything
    setShownDevice('00008030-001A2C3E0C41802E');
    await call('DeviceInfo');
    setShownDevice('');
    await callAutomatic('DeviceInfo');
    setShownDevice('Lena’s "x"');  // a header value carries ASCII only
    await call('DeviceInfo');
    setShownDevice(null);
    expect(be.scopes).toEqual([
      { device: undefined, automatic: undefined },
      { device: '"00008030-001A2C3E0C41802E"', automatic: undefined },
      { device: '""', automatic: '1' },
      { device: '"Lena\\u2019s \\"x\\""', automatic: undefined },
    ]);
    expect(JSON.parse(be.scopes[3].device!)).toBe('Lena’s "x"');
  });

  it('sends an empty array for a call without arguments', async () => {
    be.handlers.set(Method.CheckConfig, () => ok());
    await call('CheckConfig');
    expect(be.calls).toEqual([{ id: 0, args: [] }]);
  });

  const failures: { name: string; answer?: () => { status: number; body: string } | { envelope: unknown }; error: string }[] = [
    { name: 'non-200 with a body', answer: () => ({ status: 404, body: 'unknown method 999\n' }), error: 'unknown method 999' },
    { name: 'non-200 without a body', answer: () => ({ status: 403, body: '' }), error: 'HTTP 403' },
    { name: 'bad arguments (400)', answer: () => ({ status: 400, body: 'argument 1: not a string' }), error: 'argument 1: not a string' },
    { name: '200 that is not an envelope', answer: () => ({ envelope: { ok: true } }), error: 'malformed answer to call 3' },
    { name: '200 that is not JSON', answer: () => ({ status: 200, body: '<html>' }), error: 'JSON' },
  ];
  for (const f of failures) {
    it(`turns ${f.name} into the CALL_FAILED envelope`, async () => {
      be.handlers.set(Method.GetConfigDataPath, f.answer!);
      const res = await call('GetConfigDataPath');
      expect(res.Status).toBe(1);
      expect(res.Data).toBe('CALL_FAILED-en');
      expect(res.Error).toContain(f.error);
      expect(console.error).toHaveBeenCalledWith('GetConfigDataPath rejected:', res.Error);
    });
  }

  it('turns a network failure into CALL_FAILED in the current language', async () => {
    const dead = await startBackend();
    const url = dead.url;
    await dead.close();
    configureBridge({ baseUrl: url });
    failedText = '操作异常中断，请重试';
    try {
      const res = await callId(5, 'OpenDirectoryDialog', []);
      expect(res.Status).toBe(1);
      expect(res.Data).toBe('操作异常中断，请重试');
      expect(res.Error).not.toBe('');
    } finally {
      configureBridge({ baseUrl: be.url });
    }
  });

  it('callBare sends the call and swallows its failure', async () => {
    callBare('OpenFileExplorer', '/data');
    await waitFor(() => be.calls.length === 1);
    expect(be.calls[0]).toEqual({ id: Method.OpenFileExplorer, args: ['/data'] });
    await waitFor(() => (console.warn as unknown as { mock: { calls: unknown[] } }).mock.calls.length === 1);
  });
});

describe('windowControl', () => {
  it('posts each action to the window endpoint and never throws', async () => {
    const { windowControl } = await import('./window');
    be.windowActions.length = 0;
    for (const a of ['minimise', 'maximise', 'restore', 'quit', 'drag'] as const) await windowControl(a);
    await windowControl('bogus' as never);
    expect(be.windowActions).toEqual(['minimise', 'maximise', 'restore', 'quit', 'drag', 'bogus']);
    expect(console.warn).toHaveBeenCalledWith('window bogus: HTTP 404');
  });
});
