import { describe, expect, it } from 'vitest';
import {
  accountIconBundle,
  accountSubtitle,
  accountTitle,
  callDirection,
  callDuration,
  callTypeKey,
  permissionPill,
  permissionServiceName,
  safariSecondLine,
  safariTitle,
  searchAccounts,
  type Account,
  type CallRecord,
} from './records';

const account = (o: Partial<Account>): Account => ({
  ID: 1,
  Description: '',
  Username: '',
  Identifier: '',
  Type: '',
  TypeID: '',
  OwningBundle: 'com.example.app',
  OwningName: '',
  Active: 1,
  Authenticated: 0,
  Visible: 1,
  ...o,
});
const call = (o: Partial<CallRecord>): CallRecord => ({
  ID: 1, Address: '', Name: '', Date: 0, Duration: 0, Originated: 0, Answered: 0, CallType: 1, ...o,
});

describe('accounts', () => {
  it('picks the icon by the first rule that holds', () => {
    const cases: [Partial<Account>, string][] = [
      [{ Description: 'iTunes Store' }, 'com.apple.MobileStore'],
      [{ Type: 'Find My iPhone' }, 'com.apple.findmy'],
      [{ Description: 'Holiday Calendar', Type: 'CalDAV' }, 'com.apple.mobilecal'],
      [{ Type: 'CardDAV' }, 'com.apple.MobileAddressBook'],
      [{ Type: 'IMAPNotes' }, 'com.apple.mobilenotes'],
      [{ Description: 'iCloud', Type: 'CardDAV' }, 'com.apple.MobileAddressBook'],
      [{ OwningName: 'Apple ID' }, 'com.apple.Preferences'],
      [{ Description: 'Work mail' }, 'com.example.app'],
    ];
    for (const [o, want] of cases) expect(accountIconBundle(account(o)), JSON.stringify(o)).toBe(want);
  });

  it('titles and subtitles fall back in order', () => {
    expect(accountTitle(account({}))).toBe('—');
    expect(accountTitle(account({ Type: 'CalDAV' }))).toBe('CalDAV');
    expect(accountSubtitle(account({ Type: 'CalDAV' }))).toBe('—');
    expect(accountSubtitle(account({ Description: 'Mine', Type: 'CalDAV' }))).toBe('CalDAV');
    expect(accountSubtitle(account({ Description: 'Mine', Type: 'CalDAV', Username: 'me' }))).toBe('me');
    expect(searchAccounts([account({ OwningName: 'Calendar' }), account({})], ' calen')).toHaveLength(1);
  });
});

describe('permissions and calls', () => {
  it('shows pills for 2, 0 and 3 only and names services from the catalogue', () => {
    expect([2, 0, 3, 1, 5].map(permissionPill)).toEqual(['DATA_TCC_ALLOWED', 'DATA_TCC_DENIED', 'DATA_TCC_LIMITED', '', '']);
    const known = new Set(['TCC_SVC_kTCCServiceCamera']);
    const name = (s: string) => permissionServiceName(s, (k) => known.has(k), () => 'Camera');
    expect(name('kTCCServiceCamera')).toBe('Camera');
    expect(name('kTCCServiceOther')).toBe('kTCCServiceOther');
  });

  it('tells directions, types and durations', () => {
    expect(callDirection(call({ Originated: 1 }))).toBe('outgoing');
    expect(callDirection(call({ Answered: 1 }))).toBe('incoming');
    expect(callDirection(call({}))).toBe('missed');
    expect([1, 8, 16].map((t) => callTypeKey(call({ CallType: t })))).toEqual(['DATA_CALL_PHONE', 'DATA_CALL_FACETIME', 'DATA_CALL_FACETIME']);
    expect(callDuration(call({ Answered: 1, Duration: 3725 }))).toBe('1:02:05');
    expect(callDuration(call({ Answered: 1, Duration: 59 }))).toBe('0:59');
    expect(callDuration(call({ Answered: 0, Duration: 59 }))).toBe('');
  });
});

describe('safari', () => {
  it('titles and second lines per kind', () => {
    expect(safariTitle({ ID: 1, Title: '', URL: '' })).toBe('-');
    expect(safariTitle({ ID: 1, Title: '', URL: 'https://a/' })).toBe('https://a/');
    const t = (u: number) => `t${u}`;
    expect(safariSecondLine('safari-tabs', { ID: 1, Title: '', URL: 'https://a/', Folder: 'Work' }, t)).toBe('Work · https://a/');
    expect(safariSecondLine('safari-tabs', { ID: 1, Title: '', URL: 'https://a/', Folder: '' }, t)).toBe('https://a/');
    expect(safariSecondLine('safari-history', { ID: 1, Title: '', URL: 'x', VisitTime: 5 }, t)).toBe('t5');
  });
});
