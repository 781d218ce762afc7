import { describe, expect, it } from 'vitest';
import { ExportRunner, exportFormats, exportNotice, exportPayload, showNotice, type ExportAnswer } from './exportRows';

describe('viewer export', () => {
  it('offers each kind its own format first', () => {
    expect(exportFormats('calendar')).toEqual(['ics', 'excel', 'csv', 'txt', 'json', 'sql']);
    expect(exportFormats('contacts')[0]).toBe('vcf');
    expect(exportFormats('photos')[0]).toBe('files');
    expect(exportFormats('tcc')).toEqual(['excel', 'csv', 'txt', 'json', 'sql']);
  });

  it('turns answers into the messages of the viewer', () => {
    const ok = (Data: unknown): ExportAnswer => ({ Status: 0, Data, Error: '' });
    expect(exportNotice('calendar', ok(null))).toEqual({ kind: 'none' });
    expect(exportNotice('calendar', ok('/x/a.ics'))).toEqual({ kind: 'success', key: 'EXPORT_SUCCESS' });
    expect(exportNotice('photos', ok({ Copied: 3, Total: 3, DestDir: '/d', Error: '' }))).toEqual({
      kind: 'success',
      key: 'EXPORT_PHOTOS_SUCCESS',
      named: { count: 3 },
    });
    expect(exportNotice('voicememos', ok({ Copied: 0, Total: 0, DestDir: '/d', Error: '' }))).toEqual({
      kind: 'success',
      key: 'EXPORT_FILES_SUCCESS',
      named: { count: 0 },
    });
    expect(exportNotice('photos', ok({ Copied: 1, Total: 2, Error: 'disk full' }))).toEqual({
      kind: 'warning',
      key: 'EXPORT_FILES_PARTIAL',
      named: { count: 1, total: 2, error: 'disk full' },
    });
    expect(exportNotice('voicememos', ok({ Copied: 0, Total: 2, Error: 'disk full' }))).toEqual({
      kind: 'failure',
      key: 'EXPORT_FILES_FAILED',
      named: { error: 'disk full' },
    });
    // No count under "Copied": the plain success.
    expect(exportNotice('photos', ok({ DestDir: '/d' }))).toEqual({ kind: 'success', key: 'EXPORT_SUCCESS' });
    const failed = { Status: 1, Data: 'No', Error: 'raw' };
    expect(exportNotice('tcc', failed)).toEqual({ kind: 'error', answer: failed });
  });

  it('shows failures as errors and partial copies as warnings', () => {
    const shown: string[] = [];
    const show = {
      check: (a: ExportAnswer) => shown.push(`check:${a.Error}`),
      message: (type: string, key: string) => shown.push(`${type}:${key}`),
    };
    const ok = (Data: unknown): ExportAnswer => ({ Status: 0, Data, Error: '' });
    for (const a of [
      ok(null),
      ok('/x.vcf'),
      ok({ Copied: 1, Total: 2, Error: 'e' }),
      ok({ Copied: 0, Total: 2, Error: 'e' }),
      { Status: 1, Data: 'No', Error: 'raw' },
    ])
      showNotice(exportNotice('photos', a), show);
    showNotice(null, show);
    expect(shown).toEqual(['success:EXPORT_SUCCESS', 'warning:EXPORT_FILES_PARTIAL', 'error:EXPORT_FILES_FAILED', 'check:raw']);
  });

  it('asks for a selection, confirms the keychain and runs one export at a time', async () => {
    const warned: string[] = [];
    const calls: string[][] = [];
    let confirmAnswer = false;
    let release: (a: ExportAnswer) => void = () => undefined;
    const runner = new ExportRunner({
      call: (p, k, f, payload) => {
        calls.push([p, k, f, payload]);
        return new Promise((r) => (release = r));
      },
      confirm: async () => confirmAnswer,
      warn: (key) => warned.push(key),
    });
    expect(await runner.run('/t', 'photos', 'files', [])).toBeNull();
    expect(await runner.run('/t', 'tcc', 'csv', [])).toBeNull();
    expect(warned).toEqual(['EXPORT_SELECT_PHOTOS', 'EXPORT_SELECT_ROWS']);
    expect(await runner.run('/t', 'keychain', 'csv', [{ a: 1 }])).toBeNull();
    expect(calls).toEqual([]);

    confirmAnswer = true;
    const first = runner.run('/t', 'keychain', 'csv', [{ a: 1 }]);
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.length).toBe(1);
    expect(runner.busy).toBe(true);
    expect(await runner.run('/t', 'calendar', 'ics', [{ ID: 1 }])).toBeNull(); // ignored while one runs
    release({ Status: 0, Data: '/x/k.csv', Error: '' });
    expect(await first).toEqual({ kind: 'success', key: 'EXPORT_SUCCESS' });
    expect(calls).toEqual([['/t', 'keychain', 'csv', '[{"a":1}]']]);
    expect(runner.busy).toBe(false);
  });

  it('sends the notes document the IDs and every table the rows as listed', () => {
    const notes = [
      { ID: 7, Title: 'a', Snippet: '', Modified: 0 },
      { ID: 3, Title: 'b', Snippet: '', Modified: 0 },
    ];
    expect(exportPayload('notes', 'html', notes)).toBe('[7,3]');
    expect(JSON.parse(exportPayload('notes', 'csv', notes))).toEqual(notes);
    expect(JSON.parse(exportPayload('sms', 'html', [{ ID: 1, Text: 'x' }]))).toEqual([{ ID: 1, Text: 'x' }]);
  });
});
