import { describe, expect, it } from 'vitest';
import { buildCards } from './cards';
import {
  CARRIER_COUNT, carrierName, imeiText, majorVersion, nominalCapacity, panelText, partNote, ramText, regionText,
  simStatusText, simTrayText, byteText, timeZoneOffsetMinutes, basebandText, postponementText, type T,
} from './sheet';
import en from '../../locales/en-US';

const t: T = (k, named) => {
  let s = (en as Record<string, string>)[k] ?? k;
  for (const [n, v] of Object.entries(named ?? {})) s = s.replace(`{${n}}`, String(v));
  return s;
};

describe('sheet conversions', () => {
  it('nominal capacity', () => {
    const cases: [number | undefined, string | undefined][] = [
      [128e9, '128GB'], [120e9, '128GB'], [1.1e12, '2TB'], [1e12, '1TB'], [2.5e12, undefined], [0, undefined], [undefined, undefined],
    ];
    for (const [b, want] of cases) expect(nominalCapacity(b), String(b)).toBe(want);
  });

  it('RAM text prefers RAMHigh on large storage', () => {
    expect(ramText({ RAM: 6, RAMHigh: 8, TotalBytes: 1e12 })).toBe('8GB');
    expect(ramText({ RAM: 6, RAMHigh: 8, TotalBytes: 512e9 })).toBe('6GB');
    expect(ramText({ RAM: 6, RAMHigh: 8, DiskUsage: { TotalDiskCapacity: 1e12 } })).toBe('8GB');
    expect(ramText({ RAM: 0.5 })).toBe('512MB');
    expect(ramText({ RAM: 0 })).toBeUndefined();
  });

  it('IMEI groups 15 digits only', () => {
    expect(imeiText('356789104455219')).toBe('35 678910 445521 9');
    expect(imeiText('35678910445521')).toBe('35678910445521');
    expect(imeiText('')).toBeUndefined();
  });

  it('panel text', () => {
    expect(panelText('G9P9242TCY1+ABC')).toBe('G9P9242TCY1');
    expect(panelText('AB\u0001C+x')).toBe('AB◇C');
    expect(panelText('+abc')).toBeUndefined();
    expect(panelText(5)).toBeUndefined();
  });

  it('byte text of NVRAM members', () => {
    expect(byteText([89, 69, 83, 0, 0])).toBe('YES');
    expect(byteText([0xff, 0xfe])).toBeUndefined();
    expect(byteText('YES')).toBeUndefined();
  });

  it('region, status and tray texts', () => {
    expect(regionText('CH/A', t)).toBe('CH/A — China Mainland');
    expect(regionText('ZZ/A', t)).toBe('ZZ/A');
    expect(simStatusText('kCTSIMSupportSIMStatusReady', t)).toBe('Ready');
    expect(simStatusText('kCTSIMSupportSIMStatusWeird', t)).toBe('Weird');
    expect(simTrayText('kCTSIMSupportSIMTrayAbsent', t)).toBe('No Tray (eSIM only)');
    expect(simTrayText('kCTSIMSupportSIMTray', t)).toBe('kCTSIMSupportSIMTray');
    expect(basebandText('BBInfoNotAvailable', t)).toBe('Baseband unavailable');
    expect(basebandText('Other', t)).toBe('Other');
    expect(postponementText('nope', t)).toBe('Unknown');
  });

  it('carrier names', () => {
    expect(CARRIER_COUNT).toBe(74);
    expect(carrierName('460', '00', undefined, false, true)).toBe('中国移动');
    expect(carrierName('460', '00', undefined, false, false)).toBe('China Mobile');
    expect(carrierName('310', '260', undefined, false, true)).toBe('T-Mobile');
    expect(carrierName('310', '260', 'com.apple.my_carrier', true, false)).toBe('my carrier');
    expect(carrierName('999', '01', 'com.apple.Some_Net', false, false)).toBe('Some Net');
    expect(carrierName('999', '01', undefined, false, false)).toBe('999-01');
    expect(carrierName(undefined, '01', undefined, false, false)).toBeUndefined();
  });

  it('part notes and versions', () => {
    const s = { PartNotes: { battery: { vendor: 'sunwoda', date: '2020-01-15' }, board: { vendor: '', date: '' } } };
    expect(partNote(s, 'battery', t)).toBe('Sunwoda 2020-01-15');
    expect(partNote(s, 'board', t)).toBeUndefined();
    expect(majorVersion('17.5.1')).toBe(17);
    expect(majorVersion('beta')).toBeUndefined();
  });

  it('time-zone offset by magnitude', () => {
    expect(timeZoneOffsetMinutes({ TimeZoneOffsetFromUTC: 8 })).toBe(480);
    expect(timeZoneOffsetMinutes({ TimeZoneOffsetFromUTC: -330 })).toBe(-330);
    expect(timeZoneOffsetMinutes({ TimeZoneOffsetFromUTC: 3600 })).toBe(60);
    expect(timeZoneOffsetMinutes({ TimeZoneOffsetFromUTC: 28800000 })).toBe(480);
    expect(timeZoneOffsetMinutes(null, 120)).toBe(120);
  });
});

describe('cards', () => {
  const rowsOf = (s: Record<string, unknown>, key: string) => {
    const c = buildCards(s, t, false);
    return [...c.left, ...c.right].find((x) => x.key === key)?.rows ?? [];
  };

  it('battery rows: danger below 80, charger hidden without external power', () => {
    const r = rowsOf({ Battery: { BatteryHealth: 79, AdapterDetailsVoltage: 5000, ExternalConnected: false, Temperature: 3120, Voltage: 4198 } }, 'battery');
    expect(r.find((x) => x.label === 'Battery Life')).toMatchObject({ value: '79%', tone: 'danger' });
    expect(r.find((x) => x.label === 'Charger Voltage')).toBeUndefined();
    expect(r.find((x) => x.label === 'Battery Temperature')?.value).toBe('31.2 ℃');
    expect(r.find((x) => x.label === 'Current Voltage')?.value).toBe('4.198 V');
  });

  it('SIM slots sorted, embedded slot named from its bundle, physical not inserted hidden', () => {
    const s = {
      SIM2IsEmbedded: true,
      CarrierBundleInfoArray: [{ Slot: 'kTwo', CFBundleIdentifier: 'com.apple.my_carrier' }, { Slot: 'kOne', MCC: '310', MNC: '260' }],
      PhoneNumber: '+1 555 0100',
    };
    const r = rowsOf(s, 'sim');
    const sections = r.filter((x) => x.section).map((x) => x.label);
    expect(sections).toEqual(['SIM Slot 1', 'SIM Slot 2']);
    expect(r.filter((x) => x.label === 'Carrier').map((x) => x.value)).toEqual(['T-Mobile', 'my carrier']);
    expect(r.find((x) => x.label === 'Phone Number')?.copy).toBe('+15550100');

    const none = rowsOf({ SIMStatus: 'kCTSIMSupportSIMStatusNotInserted', CarrierBundleInfoArray: [{ Slot: 'kOne', MCC: '310', MNC: '260' }], IntegratedCircuitCardIdentity: '89' }, 'sim');
    expect(none.some((x) => x.section)).toBe(false);
    expect(none.find((x) => x.label === 'SIM Serial (ICCID)')).toBeUndefined();
    expect(none.find((x) => x.label === 'Carrier')).toBeUndefined();
  });

  it('disk rows prefer the nominal size and DiskUsage figures', () => {
    const r = rowsOf({ TotalBytes: 64e9, DiskUsage: { TotalDiskCapacity: 64e9, TotalDataAvailable: 18403672064 }, NANDInfo: { vendor: 'Kioxia', marketingName: '64GB TLC NAND' } }, 'disk');
    expect(r.map((x) => x.value)).toEqual(['64GB', '45.60GB', '18.40GB']);
    expect(r[0].note).toBe('Kioxia TLC');
    const fallback = rowsOf({ TotalBytes: 2.5e12, TotalSpace: '2.5TB', UsedSpace: '1.0TB', FreeSpace: '1.5TB' }, 'disk');
    expect(fallback.map((x) => x.value)).toEqual(['2.5TB', '1.0TB', '1.5TB']);
  });

  it('device card: model fallback, activation tone, no rows for absent values; empty cards dropped', () => {
    const r = rowsOf({ ProductType: 'iPhone12,1', ActivationState: 'Unactivated', Screen: { size: 6.1, type: 'LCD', ppi: 326, refresh: 60 } }, 'device');
    expect(r.find((x) => x.label === 'Device Model')?.value).toBe('iPhone12,1');
    expect(r.find((x) => x.label === 'Activation Status')).toMatchObject({ value: 'Not Activation', tone: 'warning' });
    expect(r.find((x) => x.label === 'Screen Size')?.value).toBe('6.1-inch LCD');
    expect(r.find((x) => x.label === 'Device Name')).toBeUndefined();
    const c = buildCards({}, t, false);
    expect([...c.left, ...c.right].length).toBe(0);
  });

  it('mode number: regulatory number first, model number only when it is absent', () => {
    expect(rowsOf({ rsegisterInfo: { 'regulatory-model-number': 'A2221', 'model-number': 'M' } }, 'sales')[0].value).toBe('A2221');
    expect(rowsOf({ rsegisterInfo: { 'model-number': 'MWLT2' } }, 'sales')[0].value).toBe('MWLT2');
    expect(rowsOf({ rsegisterInfo: { 'regulatory-model-number': '', 'model-number': 'M' } }, 'sales')).toEqual([]);
  });
});
