import { describe, expect, it } from 'vitest';
import { availableKinds, dialogRows, opensFolder, viewKind, viewerLocation, SYSTEM_DATA_KINDS } from './unbackRows';

describe('extracted-backup dialog rows', () => {
  it('keeps its own order, one row per known key, and ignores unknown keys', () => {
    const rows = dialogRows(['keychain', 'whatsapp', 'sms', 'notes', 'safari-tabs', 'photos'], []);
    expect(rows.map((r) => r.label)).toEqual([
      'DATA_TAB_SMS',
      'DATA_TAB_PHOTOS',
      'DATA_TAB_SAFARI_TABS',
      'DATA_TAB_NOTES',
      'DATA_TAB_KEYCHAIN',
    ]);
    expect(rows.map((r) => r.id)).toEqual([
      'com.apple.MobileSMS',
      'com.apple.mobileslideshow',
      'com.apple.mobilesafari.tabs',
      'com.apple.mobilenotes',
      'com.apple.security.keychain',
    ]);
    expect(rows.every((r) => r.view !== null)).toBe(true);
  });

  it('gives every kind its own identifier', () => {
    expect(new Set(SYSTEM_DATA_KINDS.map((k) => k.id)).size).toBe(SYSTEM_DATA_KINDS.length);
    expect(SYSTEM_DATA_KINDS).toHaveLength(17);
  });

  it('shows the view button for a returned kind, or for every known identifier when nothing was returned', () => {
    const cases: [string, string[], string | null][] = [
      ['com.apple.MobileSMS', ['sms'], 'sms'],
      ['com.apple.MobileSMS', ['contacts'], null],
      ['com.apple.MobileSMS', [], 'sms'],
      ['com.example.app', [], null],
      ['com.example.app', ['sms'], null],
      // An app with a view of its own shows it whatever kinds came back.
      ['net.whatsapp.WhatsApp', ['sms'], 'whatsapp'],
      ['net.whatsapp.WhatsAppSMB', [], 'whatsapp'],
      ['com.tencent.xin', ['sms'], 'wechat'],
    ];
    for (const [id, available, want] of cases) expect(viewKind(id, available), `${id} ${available}`).toBe(want);
  });

  it('puts the app rows after the system rows; an app without data opens no folder', () => {
    const rows = dialogRows(['sms'], [
      { BundleID: 'com.example.a', Name: 'A', HasData: true },
      { BundleID: 'com.example.b', Name: 'B', HasData: false },
      { BundleID: 'com.example.c', Name: 'C' },
    ]);
    expect(rows.map((r) => r.id)).toEqual(['com.apple.MobileSMS', 'com.example.a', 'com.example.b', 'com.example.c']);
    expect(rows.map(opensFolder)).toEqual([true, true, false, true]);
  });

  it('takes the kinds only from a successful answer holding a list', () => {
    expect(availableKinds({ Status: 0, Data: ['sms', 3, 'notes'] })).toEqual(['sms', 'notes']);
    expect(availableKinds({ Status: 0, Data: null })).toEqual([]);
    expect(availableKinds({ Status: 1, Data: ['sms'] })).toEqual([]);
  });

  it('opens the viewer on a kind, marking an encrypted record', () => {
    expect(viewerLocation('/b/r_unback', 'keychain', true)).toEqual({
      path: '/device/backup-restore/viewer',
      query: { path: '/b/r_unback', kind: 'keychain', encrypted: '1' },
    });
    expect(viewerLocation('/b/r_unback', 'sms', false).query).toEqual({ path: '/b/r_unback', kind: 'sms' });
  });
});
