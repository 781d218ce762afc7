// New backups and restores: the dialogs' rules and the chain after a backup
// against a real HTTP back end.
import { describe, expect, it } from 'vitest';
import { Method } from '../../bridge/methods';
import { fail, ok, useTestBackend } from '../../testing/backend';
import { useLatest } from '../../ui/latest';
import {
  isRestore205,
  partialSelection,
  runBackup,
  sortPartialApps,
  spacePercent,
} from './backupRun';
import { onRate, progress, resetProgress, setPhase } from './progress';
import type { Phase } from './records';
import type { PartialApp, PartialCategory } from '../../bridge/replies';

const be = useTestBackend();

const names = () => be.calls.map((c) => Object.entries(Method).find(([, id]) => id === c.id)?.[0]);

describe('the dialogs', () => {
  it('shows needed over free, capped at 100 %', () => {
    expect(spacePercent({ NeedBytes: 25, FreeBytes: 100 })).toBe(25);
    expect(spacePercent({ NeedBytes: 1, FreeBytes: 3 })).toBe(33);
    expect(spacePercent({ NeedBytes: 500, FreeBytes: 100 })).toBe(100);
    expect(spacePercent({ NeedBytes: 5, FreeBytes: 0 })).toBe(100);
  });
  it('sorts apps by lower-case name and selects apps, then the categories encryption allows', () => {
    const apps: PartialApp[] = [
      { BundleID: 'b', Name: 'beta', Container: 'cb' },
      { BundleID: 'a', Name: 'Alpha', Container: 'ca' },
      { BundleID: 'z', Name: 'Zed', Container: 'cz' },
    ];
    const sorted = sortPartialApps(apps);
    expect(sorted.map((a) => a.BundleID)).toEqual(['a', 'b', 'z']);
    const cats: PartialCategory[] = [
      { Key: 'sms', BundleID: 'com.apple.MobileSMS', LabelKey: 'BACKUP_CAT_SMS', EncOnly: false },
      { Key: 'keychain', BundleID: '', LabelKey: 'BACKUP_CAT_KEYCHAIN', EncOnly: true },
    ];
    const chosen = new Set(['sms', 'keychain']);
    expect(partialSelection(sorted, new Set(['z', 'a']), cats, chosen, false)).toEqual([
      { BundleId: 'a', Container: 'ca' },
      { BundleId: 'z', Container: 'cz' },
      { BundleId: 'sysdata:sms', Container: '' },
    ]);
    expect(partialSelection(sorted, new Set(), cats, chosen, true).map((i) => i.BundleId)).toEqual(['sysdata:sms', 'sysdata:keychain']);
  });
  it('reads a lone 205 from Error, or from Data when Error is empty', () => {
    const cases: [string, unknown, boolean][] = [
      ['MBErrorDomain 205', 'x', true],
      ['code=205', '', true],
      ['', 'failed (205)', true],
      ['error 2050', '205', false],
      ['1205', '', false],
      ['', 205, false],
      ['other', '205', false],
    ];
    for (const [Error, Data, want] of cases) expect(isRestore205({ Status: 1, Data, Error }), `${Error}|${String(Data)}`).toBe(want);
  });
  it('moves a backup of its own from prepare to backup on the first rate, never lowers it', () => {
    setPhase('prepare');
    onRate(30, false);
    expect(progress.phase).toBe('prepare');
    onRate(0, true);
    expect(progress.phase).toBe('prepare');
    onRate(12.6, true);
    expect([progress.phase, progress.rate]).toEqual(['backup', 13]);
    onRate(5, true);
    expect(progress.rate).toBe(13);
    resetProgress();
    expect([progress.phase, progress.rate]).toEqual([null, 0]);
  });
});

describe('a new backup', () => {
  function answer(encrypted: boolean) {
    be.handlers.set(Method.GetBackupEncryption, () => ok(encrypted));
    be.handlers.set(Method.BackupFromDevice, () => ok({ RecordPath: '/b/U/new' }));
    be.handlers.set(Method.PruneBackupToApps, () => ok());
    be.handlers.set(Method.DecryptBackupRecord, () => ok({ UnbackPath: '/b/U/new_unback' }));
    be.handlers.set(Method.ExtractBackupApps, (args) => ok({ UnbackPath: args[1], DamagedFiles: 0 }));
  }
  const hooks = (password: string | null, phases: Phase[] = [], rates: number[] = []) => ({
    phase: (p: Phase) => phases.push(p),
    rate: (r: number) => rates.push(r),
    password: async () => password,
  });

  it('a full backup skips the prune and passes no password when encryption is off', async () => {
    answer(false);
    const phases: Phase[] = [];
    const rates: number[] = [];
    const out = await runBackup([], hooks('unused', phases, rates), () => true);
    expect(out).toEqual({ ok: true, recordPath: '/b/U/new', unbackPath: '/b/U/new_unback', damagedFiles: 0 });
    expect(names()).toEqual(['GetBackupEncryption', 'BackupFromDevice', 'DecryptBackupRecord', 'ExtractBackupApps']);
    expect(be.calls[1].args).toEqual([true, []]);
    expect(be.calls[3].args).toEqual(['/b/U/new', '/b/U/new_unback', '']);
    expect(phases).toEqual(['prepare', 'decrypt', 'extract']);
    expect(rates).toEqual([100]);
  });
  it('a partial backup prunes to its keep ids with the password', async () => {
    answer(true);
    const selection = [
      { BundleId: 'com.a', Container: 'c' },
      { BundleId: 'sysdata:sms', Container: '' },
    ];
    const out = await runBackup(selection, hooks('pw'), () => true);
    expect(out.ok).toBe(true);
    expect(names()).toEqual(['GetBackupEncryption', 'BackupFromDevice', 'PruneBackupToApps', 'DecryptBackupRecord', 'ExtractBackupApps']);
    expect(be.calls[1].args).toEqual([true, selection]);
    expect(be.calls[2].args).toEqual(['/b/U/new', ['com.a', 'sysdata:sms'], 'pw']);
    be.handlers.set(Method.ExtractBackupApps, (args) => ok({ UnbackPath: args[1], DamagedFiles: 2 }));
    expect(await runBackup(selection, hooks('pw'), () => true)).toMatchObject({ ok: true, damagedFiles: 2 });
  });
  it('stops at a cancelled password, a refusal, and a superseded run', async () => {
    answer(true);
    expect(await runBackup([], hooks(null), () => true)).toEqual({ ok: false, cancelled: true });
    expect(names()).toEqual(['GetBackupEncryption']);
    be.calls.length = 0;
    be.handlers.set(Method.BackupFromDevice, () => fail('The device refused', 'MBErrorDomain 7'));
    const refused = await runBackup([], hooks('pw'), () => true);
    expect(refused.ok === false && !refused.cancelled && refused.failure.Data).toBe('The device refused');
    expect(names()).toEqual(['GetBackupEncryption', 'BackupFromDevice']);
    expect('recordPath' in refused).toBe(false);

    // A step after the backup fails: the saved record is still named.
    be.calls.length = 0;
    be.handlers.set(Method.BackupFromDevice, () => ok({ RecordPath: '/b/U/new' }));
    be.handlers.set(Method.DecryptBackupRecord, () => fail('The unpack failed', 'unback'));
    const unpackFailed = await runBackup([], hooks('pw'), () => true);
    expect(unpackFailed).toMatchObject({ ok: false, cancelled: false, recordPath: '/b/U/new' });

    answer(false);
    be.calls.length = 0;
    const runs = useLatest();
    const run = runs.begin();
    be.handlers.set(Method.BackupFromDevice, () => {
      runs.drop(); // the device changed while the backup ran
      return ok({ RecordPath: '/b/U/new' });
    });
    expect(await runBackup([], hooks(''), run)).toEqual({ ok: false, cancelled: true });
    expect(names()).toEqual(['GetBackupEncryption', 'BackupFromDevice']);
  });
});
