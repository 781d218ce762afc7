// The record list's rules and the preparation chain against a real HTTP back end.
import { describe, expect, it } from 'vitest';
import { Method } from '../../bridge/methods';
import { fail, ok, useTestBackend } from '../../testing/backend';
import {
  filterRecords,
  loadRecords,
  nextRate,
  prepareRecord,
  recordWhen,
  showsRate,
  sortRecords,
  versionText,
  type Phase,
} from './records';
import type { BackupRecord } from '../../bridge/replies';

const be = useTestBackend();

const rec = (over: Partial<BackupRecord>): BackupRecord => ({
  Name: '2026-01-02_03-04-05',
  Path: '/b/U/2026-01-02_03-04-05',
  UnbackPath: '',
  Type: 'full',
  Version: '17.2',
  Encrypted: false,
  Categories: [],
  AppCount: 0,
  ...over,
});

describe('the list', () => {
  it('sorts by name, then path, both descending', () => {
    const list = [rec({ Name: 'a', Path: '2' }), rec({ Name: 'b', Path: '1' }), rec({ Name: 'a', Path: '3' })];
    expect(sortRecords(list).map((r) => `${r.Name}${r.Path}`)).toEqual(['b1', 'a3', 'a2']);
  });
  it('reads date and time from the name, the version with a prefix or a dash', () => {
    expect(recordWhen('2026-01-02_03-04-05')).toEqual({ date: '2026-01-02', time: '03:04:05' });
    expect(recordWhen('odd name')).toEqual({ date: 'odd name', time: '' });
    expect(versionText('17.2')).toBe('iOS 17.2');
    expect(versionText('')).toBe('-');
  });
  it('filters on encryption with unknown as its own choice', () => {
    const list = [rec({ Path: 'y', Encrypted: true }), rec({ Path: 'n', Encrypted: false }), rec({ Path: 'u', Encrypted: null })];
    expect(filterRecords(list, 'yes').map((r) => r.Path)).toEqual(['y']);
    expect(filterRecords(list, 'no').map((r) => r.Path)).toEqual(['n']);
    expect(filterRecords(list, 'unknown').map((r) => r.Path)).toEqual(['u']);
    expect(filterRecords(list, 'all')).toHaveLength(3);
  });
  it('waits for a new record, at most ten reads', async () => {
    let n = 0;
    be.handlers.set(Method.GetBackupRecords, () => ok(++n < 4 ? [] : [rec({ Path: '/new' })]));
    const res = await loadRecords('/new', 10, 1);
    expect(res.Data).toHaveLength(1);
    expect(n).toBe(4);
    n = -100;
    await loadRecords('/never', 10, 1);
    expect(n).toBe(-90);
  });
});

describe('the percentage', () => {
  it('counts values above 0, rounded, capped and never lowered', () => {
    let shown = 0;
    for (const v of [0, -5, 12.4, 'x', 40.6, 30, 250]) shown = nextRate(shown, v);
    expect(shown).toBe(100);
    expect(nextRate(41, 30)).toBe(41);
    expect(nextRate(0, 12.5)).toBe(13);
    expect(showsRate('prepare')).toBe(false);
    expect(showsRate('decrypt')).toBe(false);
    expect(showsRate('extract')).toBe(true);
  });
});

describe('preparing a record', () => {
  const names = () => be.calls.map((c) => Object.entries(Method).find(([, id]) => id === c.id)?.[0]);
  function answer(selection: object, tree = '/b/U/r_unback') {
    be.handlers.set(Method.GetBackupRecordSelection, () => ok(selection));
    be.handlers.set(Method.PruneBackupToApps, () => ok());
    be.handlers.set(Method.DecryptBackupRecord, () => ok({ UnbackPath: tree }));
    be.handlers.set(Method.ExtractBackupApps, (args) => ok({ UnbackPath: args[1], DamagedFiles: 0 }));
  }
  const hooks = (password: string | null, phases: Phase[] = []) => ({
    phase: (p: Phase) => phases.push(p),
    password: async () => password,
  });

  it('prunes a partial record with keep ids, unpacks, extracts, passing the password on', async () => {
    answer({ Type: 'partial', KeepIDs: ['com.a', 'sysdata:sms'], Prepared: false });
    const phases: Phase[] = [];
    const out = await prepareRecord(rec({ Encrypted: true }), false, hooks('pw', phases));
    expect(out).toEqual({ ok: true, unbackPath: '/b/U/r_unback', damagedFiles: 0 });
    expect(names()).toEqual(['GetBackupRecordSelection', 'PruneBackupToApps', 'DecryptBackupRecord', 'ExtractBackupApps']);
    expect(be.calls[1].args).toEqual([rec({}).Path, ['com.a', 'sysdata:sms'], 'pw']);
    expect(be.calls[3].args).toEqual([rec({}).Path, '/b/U/r_unback', 'pw']);
    expect(phases).toEqual(['prepare', 'prune', 'decrypt', 'extract']);
  });
  it('skips the prune without keep ids and the unpack only for the apps of a prepared record', async () => {
    answer({ Type: 'partial', KeepIDs: [], Prepared: true });
    await prepareRecord(rec({ UnbackPath: '/t' }), true, hooks(''));
    expect(names()).toEqual(['GetBackupRecordSelection', 'ExtractBackupApps']);
    expect(be.calls[1].args[1]).toBe('/t');
    be.calls.length = 0;
    await prepareRecord(rec({ UnbackPath: '/t' }), false, hooks(''));
    expect(names()).toEqual(['GetBackupRecordSelection', 'DecryptBackupRecord', 'ExtractBackupApps']);
  });
  it('passes on how many damaged files the extraction left out', async () => {
    answer({ Type: 'partial', KeepIDs: [], Prepared: false });
    be.handlers.set(Method.ExtractBackupApps, (args) => ok({ UnbackPath: args[1], DamagedFiles: 3 }));
    expect(await prepareRecord(rec({}), false, hooks(''))).toEqual({ ok: true, unbackPath: '/b/U/r_unback', damagedFiles: 3 });
  });
  it('stops at a cancelled password prompt and at the first refusal', async () => {
    answer({ Type: 'full', KeepIDs: [], Prepared: false });
    expect(await prepareRecord(rec({ Encrypted: true }), false, hooks(null))).toEqual({ ok: false, cancelled: true });
    expect(be.calls).toHaveLength(0);
    be.handlers.set(Method.DecryptBackupRecord, () => fail('Incorrect password', 'MBErrorDomain_207'));
    const out = await prepareRecord(rec({ Encrypted: true }), false, hooks('bad'));
    expect(out.ok).toBe(false);
    expect(names()).toEqual(['GetBackupRecordSelection', 'DecryptBackupRecord']);
  });
});
