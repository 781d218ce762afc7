import { describe, expect, it } from 'vitest';
import { domainOf, keychainRows, inMode, isNoise, modeCount, revealKey, searchRows, secretShown, MASK } from './keychain';
import type { KeychainItem } from '../../../bridge/replies';

const item = (o: Partial<KeychainItem>): KeychainItem => ({
  Class: 'Password',
  Service: '',
  Account: '',
  Label: '',
  AccessGroup: '',
  Secret: 'secret',
  IsLogin: false,
  ...o,
});
const label = (k: string) => (k === 'login' ? 'Login' : 'Wi-Fi');

describe('keychain view', () => {
  it('finds the domain of an address', () => {
    expect(domainOf('  HTTPS://WWW.Example.com/login?x=1 ')).toBe('Example.com');
    expect(domainOf('http://a.b')).toBe('a.b');
    expect(domainOf('www.x.org/path')).toBe('x.org');
    expect(domainOf('ftp://host/x')).toBe('ftp:');
  });

  it('tells noise network names apart', () => {
    for (const n of ['', '   ', '_APPLEid', '0123456789abcdef0123456789ABCDEF', 'a'.repeat(40)]) expect(isNoise(n), n).toBe(true);
    for (const n of ['Home', '0123456789abcdef0123456789abcde', '_apXple']) expect(isNoise(n), n).toBe(false);
  });

  it('lists logins and Wi-Fi networks only, once, logins first in collation order', () => {
    const items = [
      item({ Service: 'AirPort', Account: 'Cafe 10', Secret: 'p1' }),
      item({ Service: 'airport', Account: 'Cafe 9', Secret: 'p2' }),
      item({ Service: 'AirPort', Account: '_AppleWiFi', Secret: 'p3' }),
      item({ Service: 'AirPort', Account: 'ABCDEF0123456789ABCDEF0123456789', Secret: 'p4' }),
      item({ Service: 'AirPort', Account: 'Binary', Secret: '[binary]' }),
      item({ Label: 'AIRPORT', Service: '', Account: 'Éclair', Secret: 'p5' }),
      item({ IsLogin: true, Service: 'https://www.zeta.com/login', Account: 'me', Secret: 'l1' }),
      item({ IsLogin: true, Service: 'zeta.com', Account: 'me', Secret: 'l2' }),
      item({ IsLogin: true, Service: 'http://alpha.org/a', Account: 'you', Secret: 'l3' }),
      item({ Service: 'com.apple.something', Account: 'x', Secret: 'plain' }),
    ];
    const rows = keychainRows(items);
    expect(rows.map((r) => [r.kind, r.title])).toEqual([
      ['login', 'alpha.org'],
      ['login', 'zeta.com'],
      ['wifi', 'Cafe 9'],
      ['wifi', 'Cafe 10'],
      ['wifi', 'Éclair'],
    ]);
    expect(rows[1].item.Secret).toBe('l1'); // the first of the two equal logins wins
    expect(rows[1].subtitle).toBe('me');
    expect(rows[4].subtitle).toBe('AIRPORT');
    expect(modeCount(rows, 'all')).toBe(5);
    expect(modeCount(rows, 'logins')).toBe(2);
    expect(inMode(rows, 'wifi').map((r) => r.title)).toEqual(['Cafe 9', 'Cafe 10', 'Éclair']);
  });

  it('titles fall back and an untitled login shows a dash', () => {
    const [login] = keychainRows([item({ IsLogin: true, Class: 'Internet Password' })]);
    expect(login.title).toBe('—');
    expect(login.subtitle).toBe('Internet Password');
    const [wifi] = keychainRows([item({ Label: 'airport', Service: 'AirPort', Account: '' })]);
    expect(wifi.title).toBe('airport');
    expect(wifi.subtitle).toBe('AirPort');
  });

  it('searches every shown field and the kind label', () => {
    const rows = keychainRows([
      item({ IsLogin: true, Service: 'mail.example', Account: 'ann', AccessGroup: 'com.apple.cfnetwork', Secret: 'Hunter2' }),
      item({ Service: 'AirPort', Account: 'Home', Secret: 'wifipw' }),
    ]);
    expect(searchRows(rows, '  HUNTER ', label).map((r) => r.title)).toEqual(['mail.example']);
    expect(searchRows(rows, 'wi-fi', label).map((r) => r.title)).toEqual(['Home']);
    expect(searchRows(rows, 'cfnetwork', label)).toHaveLength(1);
    expect(searchRows(rows, '', label)).toHaveLength(2);
  });

  it('masks readable secrets until revealed and copies only then', () => {
    const i = item({ Service: 'AirPort', Account: 'Home', Secret: 'pw' });
    expect(secretShown(i, new Set())).toEqual({ text: MASK, copyable: false });
    expect(secretShown(i, new Set([revealKey(i)]))).toEqual({ text: 'pw', copyable: true });
    expect(revealKey(i)).toBe('Password|AirPort|Home|');
    expect(secretShown(item({ Secret: '[binary]' }), new Set())).toEqual({ text: '[binary]', copyable: true });
    expect(secretShown(item({ Secret: '' }), new Set())).toEqual({ text: '-', copyable: false });
  });
});
