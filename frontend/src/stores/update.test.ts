// @vitest-environment jsdom
// The in-place update against a real HTTP back end: the dialog follows the
// updateProgress events of the stream, a failure closes it and shows the
// envelope's text, and the roads that never call StartUpdate.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { ElMessageBox } from 'element-plus';
import { events } from '../bridge';
import { configureBridge } from '../bridge/call';
import { Method } from '../bridge/methods';
import { i18n } from '../locales';
import { fail, ok, startBackend, waitFor, type TestBackend } from '../testing/backend';
import { useAppStore } from './app';
import { DOWNLOAD_SITE, useUpdateStore } from './update';
import type { VersionInfo } from '../bridge/replies';

let be: TestBackend;

const version = (over: Partial<VersionInfo> = {}): VersionInfo => ({
  currentVersion: 20261026, latest: '20261027', min: '', url: 'https://site/download', notes: '', notesEn: '',
  pkgUrl: 'https://dl/x.zip', canSelfUpdate: true, needUpdate: true, forceUpdate: false, stale: false, loaded: true,
  online: true, ...over,
});
const sse = (phase: string, percent: number) => `event: updateProgress\ndata: {"phase":"${phase}","percent":${percent}}\n\n`;

beforeAll(async () => {
  be = await startBackend();
  configureBridge({ baseUrl: be.url, failedText: () => 'CALL_FAILED' });
});
afterAll(() => be.close());
beforeEach(() => {
  setActivePinia(createPinia());
  be.calls.length = 0;
  be.handlers.clear();
  be.streams.length = 0;
  be.streamOpens = 0;
  i18n.global.locale.value = 'en-US';
  vi.restoreAllMocks();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

describe('update dialog state', () => {
  it('follows the events and stays open when the update succeeds', async () => {
    be.streams.push({ chunks: [sse('downloading', 0), sse('downloading', 42), sse('verifying', 100)], hold: true });
    const update = useUpdateStore();
    const seen: string[] = [];
    update.$subscribe(() => seen.push(`${update.phase} ${update.percent}`));
    be.handlers.set(Method.StartUpdate, async () => {
      await waitFor(() => update.phase === 'verifying');
      return ok();
    });
    events.start();
    try {
      await update.start(version());
    } finally {
      events.stop();
    }
    expect(update.visible).toBe(true);
    expect(seen).toContain('downloading 42');
    expect(update.phase).toBe('verifying');
    expect(be.calls.map((c) => c.id)).toEqual([Method.StartUpdate]);
  });

  it('ignores unknown phases and keeps the percentage in range', () => {
    const update = useUpdateStore();
    update.progress({ phase: 'downloading', percent: 140 });
    expect(update.percent).toBe(100);
    update.progress({ phase: 'exploding', percent: 5 });
    update.progress(null);
    expect(update.phase).toBe('downloading');
    update.progress({ phase: 'restarting', percent: 100 });
    expect(update.phase).toBe('restarting');
  });

  it('a failure closes the dialog and shows the message, whose button opens the download page', async () => {
    const opened = vi.spyOn(window, 'open').mockImplementation(() => null);
    const box = vi.spyOn(ElMessageBox, 'confirm').mockResolvedValue('confirm' as never);
    be.handlers.set(Method.StartUpdate, () => fail('The update package failed verification.', 'update checksum mismatch'));
    const update = useUpdateStore();
    await update.start(version());
    expect(update.visible).toBe(false);
    expect(box).toHaveBeenCalledTimes(1);
    expect(box.mock.calls[0][0]).toBe('The update package failed verification.');
    expect(box.mock.calls[0][2]).toMatchObject({ confirmButtonText: 'Go to the website', cancelButtonText: 'Later' });
    expect(opened).toHaveBeenCalledWith('https://site/download', '_blank', 'noopener');
  });

  it('falls back to the raw error and then to its own text', async () => {
    const box = vi.spyOn(ElMessageBox, 'confirm').mockRejectedValue('cancel');
    const update = useUpdateStore();
    be.handlers.set(Method.StartUpdate, () => fail('', 'raw error'));
    await update.start(version());
    be.handlers.set(Method.StartUpdate, () => fail('', ''));
    await update.start(version());
    expect(box.mock.calls.map((c) => c[0])).toEqual(['raw error', 'The update could not be completed.']);
  });

  it('without self-update the download page opens, the built-in one when the configuration names none', async () => {
    const opened = vi.spyOn(window, 'open').mockImplementation(() => null);
    const update = useUpdateStore();
    await update.start(version({ canSelfUpdate: false }));
    await update.start(version({ canSelfUpdate: false, url: '' }));
    expect(opened.mock.calls.map((c) => c[0])).toEqual(['https://site/download', DOWNLOAD_SITE]);
    expect(be.calls).toEqual([]);
  });

  it('without self-update and with a reason, the reason is shown and the page opens only on request', async () => {
    const opened = vi.spyOn(window, 'open').mockImplementation(() => null);
    const note = 'This build updates itself only from a .zip package.';
    const box = vi.spyOn(ElMessageBox, 'confirm').mockResolvedValueOnce('confirm' as never).mockRejectedValueOnce('cancel');
    const update = useUpdateStore();
    await update.start(version({ canSelfUpdate: false, selfUpdateNote: note }));
    await update.start(version({ canSelfUpdate: false, selfUpdateNote: note }));
    expect(box.mock.calls.map((c) => c[0])).toEqual([note, note]);
    expect(box.mock.calls[0][2]).toMatchObject({ confirmButtonText: 'Go to the website', cancelButtonText: 'Later' });
    expect(opened.mock.calls.map((c) => c[0])).toEqual(['https://site/download']);
    expect(update.visible).toBe(false);
    expect(be.calls).toEqual([]);
  });

  it('asks before cancelling a running backup', async () => {
    useAppStore().backupRunning = true;
    const box = vi.spyOn(ElMessageBox, 'confirm').mockRejectedValueOnce('cancel').mockResolvedValueOnce('confirm' as never);
    be.handlers.set(Method.CancelActiveBackup, () => ok());
    be.handlers.set(Method.StartUpdate, () => ok());
    const update = useUpdateStore();
    await update.start(version());
    expect(be.calls).toEqual([]);
    await update.start(version());
    expect(box.mock.calls[0][0]).toBe('A backup is running. Updating now cancels it.');
    expect(box.mock.calls[0][2]).toMatchObject({ confirmButtonText: 'Update anyway' });
    expect(be.calls.map((c) => c.id)).toEqual([Method.CancelActiveBackup, Method.StartUpdate]);
  });
});
