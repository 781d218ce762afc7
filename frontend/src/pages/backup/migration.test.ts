import { describe, expect, it } from 'vitest';
import { MIGRATION_ENTRIES, MigrationRunner, migrationEntries } from './migration';
import en from '../../locales/migration.en-US';
import zh from '../../locales/migration.zh-CN';

describe('migration list', () => {
  it('offers only the listed kinds, in the fixed order', () => {
    expect(migrationEntries(['voicememos', 'sms', 'contacts', 'photos']).map((e) => e.key)).toEqual([
      'contacts',
      'photos',
      'voicememos',
    ]);
    expect(migrationEntries(['Contacts', 'notes'])).toEqual([]);
    expect(migrationEntries(null)).toEqual([]);
  });

  it('has every label and hint in both languages', () => {
    for (const e of MIGRATION_ENTRIES)
      for (const k of [e.label, e.hint]) {
        expect((en as Record<string, string>)[k], k).toBeTruthy();
        expect((zh as Record<string, string>)[k], k).toBeTruthy();
      }
    expect((en as Record<string, string>).MIGRATION_EMPTY).toBeTruthy();
    expect((zh as Record<string, string>).MIGRATION_EMPTY).toBeTruthy();
  });

  it('runs one export at a time and reads each answer', async () => {
    const calls: string[] = [];
    let release: (v: { Status: number; Data: unknown; Error: string }) => void = () => undefined;
    const runner = new MigrationRunner((path, key) => {
      calls.push(`${path}|${key}`);
      return new Promise((r) => (release = r));
    });
    const first = runner.run('/tree', 'photos');
    expect(runner.running).toBe('photos');
    expect(await runner.run('/tree', 'contacts')).toBeNull();
    release({ Status: 0, Data: { Copied: 3, Total: 4, DestDir: '/d', Error: 'disk full' }, Error: '' });
    expect(await first).toEqual({
      kind: 'warning',
      key: 'EXPORT_FILES_PARTIAL',
      named: { count: 3, total: 4, error: 'disk full' },
    });
    expect(runner.running).toBe('');
    expect(calls).toEqual(['/tree|photos']);

    const cases: [string, { Status: number; Data: unknown; Error: string }, unknown][] = [
      ['contacts', { Status: 0, Data: '/x/Contacts.vcf', Error: '' }, { kind: 'success', key: 'EXPORT_SUCCESS' }],
      ['calendar', { Status: 0, Data: null, Error: '' }, { kind: 'none' }],
      ['voicememos', { Status: 0, Data: { Copied: 2, Total: 2, DestDir: '/d', Error: '' }, Error: '' },
        { kind: 'success', key: 'EXPORT_FILES_SUCCESS', named: { count: 2 } }],
      ['photos', { Status: 0, Data: { Copied: 5, Total: 5, DestDir: '/d', Error: '' }, Error: '' },
        { kind: 'success', key: 'EXPORT_PHOTOS_SUCCESS', named: { count: 5 } }],
      ['photos', { Status: 0, Data: { Copied: 0, Total: 5, DestDir: '/d', Error: 'gone' }, Error: '' },
        { kind: 'failure', key: 'EXPORT_FILES_FAILED', named: { error: 'gone' } }],
      ['reminders', { Status: 1, Data: 'no', Error: 'raw' }, { kind: 'error', answer: { Status: 1, Data: 'no', Error: 'raw' } }],
    ];
    for (const [key, answer, want] of cases) {
      const r = new MigrationRunner(async () => answer);
      expect(await r.run('/t', key), key).toEqual(want);
    }
  });
});
