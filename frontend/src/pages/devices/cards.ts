// The seven cards of the "Device Information" tab, built from the sheet.
import { unixDateTime } from '../../ui/dates';
import {
  basebandText, byteText, carrierName, imeiText, makeRow, nominalCapacity, panelText, partNote, postponementText,
  ramText, regionText, screenLine, simStatusText, simTrayText, totalBytes, yesNo,
  type Card, type Row, type Sheet, type T,
} from './sheet';

const o = (v: unknown): Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const n = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const rows = (list: (Row | null)[]): Row[] => list.filter((r): r is Row => r !== null);
const gb = (v: number) => `${(v / 1e9).toFixed(2)}GB`;
const nz = (v: unknown, unit: string, div = 1) => (n(v) ? `${+(n(v)! / div).toFixed(3)}${unit}` : undefined);
const present = (v: unknown, unit: string) => (v === undefined || v === null ? undefined : `${v}${unit}`);

function deviceCard(s: Sheet, t: T): Row[] {
  const scr = o(s.Screen), outer = o(s.OuterScreen);
  const w = n(s['Main-screen-width']), h = n(s['Main-screen-height']);
  const outerNote = [outer.width && outer.height ? `${outer.width} × ${outer.height}` : '', outer.ppi ? `${outer.ppi} ppi` : '',
    outer.refresh ? `${outer.refresh}Hz` : ''].filter(Boolean).join(' · ');
  const nv = o(s.NonVolatileRAM);
  const lock = byteText(nv['fm-activation-locked']) ?? byteText(nv['fm-spstatus']);
  const activated = s.ActivationState === 'Activated';
  const time = n(s.TimeIntervalSince1970);
  return rows([
    makeRow(t('DEVICE_NAME'), s.DeviceName),
    makeRow(t('DEVICE_MODEL'), s['Marketing-name'] || s.ProductType),
    makeRow(t('SYSTEM_VERSION'), s.ProductVersion),
    makeRow(t('BUILD_VERSION'), s.BuildVersion),
    makeRow(t('SERIAL_NUMBER'), s.SerialNumber, { tone: 'primary' }),
    makeRow(t('UDID'), s.UniqueDeviceID, { tone: 'primary' }),
    makeRow(t('SCREEN_SIZE'), screenLine(s.Screen, t)),
    makeRow(t('SCREEN_RESOLUTION'), w && h ? `${w} × ${h}` : undefined),
    makeRow(t('PIXEL_DENSITY'), scr.ppi ? `${scr.ppi} ppi` : undefined),
    makeRow(t('REFRESH_RATE'), scr.refresh ? `${scr.refresh}Hz` : undefined),
    makeRow(t('OUTER_SCREEN_SPEC'), screenLine(s.OuterScreen, t), { note: outerNote }),
    makeRow(t('ACTIVATION_STATUS'), s.ActivationState === undefined ? undefined : t(activated ? 'ACTIVATION' : 'NOT_ACTIVATION'),
      { tone: activated ? undefined : 'warning' }),
    lock ? makeRow(t('ACTIVATION_LOCK'), t(lock.toUpperCase() === 'YES' ? 'ACTIVATION_LOCK_ON' : 'ACTIVATION_LOCK_OFF'),
      { tone: lock.toUpperCase() === 'YES' ? 'danger' : 'success' }) : null,
    makeRow(t('LINKED_APPLE_ID'), byteText(nv['fm-account-masked']), { tone: 'primary' }),
    makeRow(t('PASSWORD_PROTECTED'), yesNo(s.PasswordProtected, t)),
    makeRow(t('TIME_ZONE'), s.TimeZone),
    makeRow(t('DEVICE_TIME'), unixDateTime(time) || undefined),
    makeRow(t('HOST_CONNECTION'), yesNo(s.HostAttached, t)),
    makeRow(t('TRUST_DEVICE'), yesNo(s.TrustedHostAttached, t)),
    makeRow(t('USE_24_CLOCK'), yesNo(s.Uses24HourClock, t)),
  ]);
}

function hardwareCard(s: Sheet, t: T): Row[] {
  const cam = o(s.camera);
  return rows([
    makeRow(t('CHIP_MODEL'), s.ChipName || s.HardwarePlatform, { note: s.ChipName ? String(s.HardwarePlatform ?? '') : '', tone: 'primary' }),
    makeRow(t('RAM_SIZE'), ramText(s), { tone: 'primary' }),
    makeRow(t('HARDWARE_MODEL'), s.HardwareModel),
    makeRow(t('CPU_ARCHITECTURE'), s.CPUArchitecture),
    makeRow(t('BOARD_ID'), s.BoardId),
    makeRow(t('CHIP_ID'), s.ChipID),
    makeRow(t('MOTHER_SERIAL_NUMBER'), s.MLBSerialNumber, { note: partNote(s, 'board', t) }),
    makeRow(t('FIRMWARE_VERSION'), s.FirmwareVersion),
    makeRow(t('SUPPORTS_SIDP'), typeof s.HasSiDP === 'boolean' ? t(s.HasSiDP ? 'SUPPORT' : 'UNSUPPORT') : undefined),
    makeRow(t('WIFI_ADDRESS'), s.WiFiAddress),
    makeRow(t('WIFI_SERIAL_NUMBER'), s.WirelessBoardSerialNumber),
    makeRow(t('BLUETOOTHE_ADDRESS'), s.BluetoothAddress),
    makeRow(t('ETHERNET_ADDRESS'), s.EthernetAddress),
    makeRow(t('REAR_CAMERA_SERIAL_NUMBER'), cam.BackCameraModuleSerialNumString, { note: partNote(s, 'backCamera', t) }),
    makeRow(t('FRONT_CAMERA_SERIAL_NUMBER'), cam.FrontCameraModuleSerialNumString, { note: partNote(s, 'frontCamera', t) }),
    makeRow(t('DISPLAY_SERIAL_NUMBER'), panelText(s.DisplayPanelID), { note: partNote(s, 'display', t) }),
  ]);
}

function salesCard(s: Sheet, t: T): Row[] {
  const r = o(s.rsegisterInfo);
  const mode = 'regulatory-model-number' in r ? r['regulatory-model-number'] : r['model-number'];
  return rows([
    makeRow(t('PRODUCT_MODEL'), s.ProductType),
    makeRow(t('DEVICE_CLASS'), s.DeviceClass),
    makeRow(t('SALES_MODEL'), s.ModelNumber),
    makeRow(t('SALES_REGION'), regionText(s.RegionInfo, t)),
    makeRow(t('MODE_NUMBER'), mode),
    makeRow(t('DIE_ID'), s.DieID),
  ]);
}

function simCard(s: Sheet, t: T, chinese: boolean): Row[] {
  const bundles = Array.isArray(s.CarrierBundleInfoArray) ? (s.CarrierBundleInfoArray as unknown[]).map(o) : [];
  const slotOf = (b: Record<string, unknown>) => (b.Slot === 'kOne' ? 1 : b.Slot === 'kTwo' ? 2 : 0);
  const embedded = (slot: number) => (slot === 1 ? s.SIM1IsEmbedded === true : slot === 2 ? s.SIM2IsEmbedded === true : false);
  const phones = [s.PhoneNumber, s.PhoneNumber2], imeis = [s.InternationalMobileEquipmentIdentity, s.InternationalMobileEquipmentIdentity2];
  const notInserted = s.SIMStatus === 'kCTSIMSupportSIMStatusNotInserted';
  const physical = bundles.filter((b) => slotOf(b) > 0 && !embedded(slotOf(b))).length;
  const blocks: Row[] = [];
  for (const b of [...bundles].sort((a, c) => slotOf(a) - slotOf(c))) {
    const slot = slotOf(b);
    if (slot === 0 || (!embedded(slot) && notInserted && physical === 1)) continue;
    const phone = phones[slot - 1];
    const block = rows([
      makeRow(t('CARRIER'), carrierName(b.MCC, b.MNC, b.CFBundleIdentifier, embedded(slot), chinese)),
      makeRow(t('PHONE_NUMBER'), phone, { tone: 'primary', copy: typeof phone === 'string' ? phone.replace(/\s/g, '') : undefined }),
      makeRow(t('IMEI'), imeiText(imeis[slot - 1]), { copy: imeis[slot - 1] ? String(imeis[slot - 1]) : undefined }),
      makeRow('ICCID', b.IntegratedCircuitCardIdentity),
      makeRow('IMSI', b.InternationalMobileSubscriberIdentity),
    ]);
    if (block.length) blocks.push({ label: t('SIM_SLOT_NAME', { n: slot }), value: embedded(slot) ? 'eSIM' : t('SIM_TYPE_PHYSICAL'), section: true }, ...block);
  }
  const status = simStatusText(s.SIMStatus, t);
  const bad = status !== undefined && s.SIMStatus !== 'kCTSIMSupportSIMStatusReady' && !notInserted;
  const phone = s.PhoneNumber;
  return rows([
    makeRow(t('CELLULAR_CAPABILITY'), typeof s.TelephonyCapability === 'boolean' ? t(s.TelephonyCapability ? 'SUPPORT' : 'UNSUPPORT') : undefined),
    blocks.length ? null : makeRow(t('PHONE_NUMBER'), phone, { tone: 'primary', copy: typeof phone === 'string' ? phone.replace(/\s/g, '') : undefined }),
    makeRow(t('SIM_STATUS'), status, { tone: bad ? 'danger' : undefined }),
    makeRow(t('SIM_TRAY_STATUS'), simTrayText(s.SIMTrayStatus, t)),
    ...blocks,
    blocks.length || notInserted ? null : makeRow(t('ICCID'), s.IntegratedCircuitCardIdentity),
    blocks.length || notInserted ? null : makeRow(t('CARRIER'), carrierName(s.MobileSubscriberCountryCode, s.MobileSubscriberNetworkCode, undefined, false, chinese)),
    blocks.length ? null : makeRow(t('IMEI'), imeiText(s.InternationalMobileEquipmentIdentity), { copy: s.InternationalMobileEquipmentIdentity ? String(s.InternationalMobileEquipmentIdentity) : undefined }),
    blocks.length ? null : makeRow(t('DEVICE_SERIAL_NUMBER'), imeiText(s.InternationalMobileEquipmentIdentity2), { copy: s.InternationalMobileEquipmentIdentity2 ? String(s.InternationalMobileEquipmentIdentity2) : undefined }),
  ]);
}

function batteryCard(s: Sheet, t: T): Row[] {
  const b = o(s.Battery);
  const external = b.ExternalConnected !== false;
  const health = n(b.BatteryHealth);
  return rows([
    makeRow(t('BATTERY_SERIAL_NUMBER'), b.Serial, { note: partNote(s, 'battery', t) }),
    makeRow(t('CHARGE_COUNT'), b.CycleCount === undefined || b.CycleCount === null ? undefined : `${b.CycleCount} ${t('TIMES')}`),
    makeRow(t('ABSOLUTE_CAPACITY'), nz(b.AbsoluteCapacity, ' mAh')),
    makeRow(t('DESIGN_CAPACITY'), nz(b.DesignCapacity, ' mAh')),
    makeRow(t('NOMINAL_CHARGE_CAPACITY'), nz(b.NominalChargeCapacity, ' mAh')),
    makeRow(t('REMAINING_CHARGE_LEVEL'), present(b.CurrentCapacity, '%')),
    makeRow(t('BATTERY_LIFE'), health ? `${health}%` : undefined, { tone: health && health < 80 ? 'danger' : undefined }),
    makeRow(t('STARTUP_VOLTAGE'), nz(b.BootVoltage, ' V', 1000)),
    makeRow(t('CURRENT_VOLTAGE'), nz(b.Voltage, ' V', 1000)),
    makeRow(t('BATTERY_TEMPERATURE'), nz(b.Temperature, ' ℃', 100)),
    makeRow(t('BATTERY_CURRENT'), present(b.InstantAmperage, ' mA')),
    external ? makeRow(t('ADAPTER_VOLTAGE'), nz(b.AdapterDetailsVoltage, ' mV')) : null,
    external ? makeRow(t('ADAPTER_WATTS'), nz(b.AdapterDetailsWatts, ' W')) : null,
  ]);
}

function diskCard(s: Sheet, t: T): Row[] {
  const du = o(s.DiskUsage);
  const total = n(du.TotalDiskCapacity), avail = n(du.TotalDataAvailable);
  const nand = o(s.NANDInfo);
  const kind = ['qlc', 'tlc', 'mlc', 'slc'].find((k) => String(nand.marketingName ?? '').toLowerCase().includes(k));
  const note = nand.vendor ? [String(nand.vendor), kind?.toUpperCase() ?? ''].filter(Boolean).join(' ') : undefined;
  return rows([
    makeRow(t('TOTAL_DISK_CAPACITY'), nominalCapacity(totalBytes(s)) ?? (total !== undefined ? gb(total) : s.TotalSpace), { note }),
    makeRow(t('USED_CAPACITY'), total !== undefined && avail !== undefined ? gb(total - avail) : s.UsedSpace),
    makeRow(t('TOTAL_DATA_AVAILABLE'), avail !== undefined ? gb(avail) : s.FreeSpace),
  ]);
}

function basebandCard(s: Sheet, t: T): Row[] {
  return rows([
    makeRow(t('BASEBAND_STATUS'), basebandText(s.BasebandStatus, t)),
    makeRow(t('BASEBAND_POSTPONEMENT_STATUS'), postponementText(s.kCTPostponementStatus, t)),
    makeRow(t('PRI_VERSION'), s.kCTPostponementInfoPRIVersion),
    makeRow(t('BASEBAND_VERSION'), s.BasebandVersion),
    makeRow(t('BASEBAND_ACT_TICKET_VERSION'), s.BasebandActivationTicketVersion),
    makeRow(t('BASEBAND_CERTIFICATE_ID'), s.BasebandCertId),
    makeRow(t('BASEBAND_CHIP_ID'), s.BasebandChipID),
    makeRow(t('BASEBAND_MASTER_KEY_PATH'), s.BasebandMasterKeyHash),
    makeRow(t('BASEBAND_REGION_SKU'), s.BasebandRegionSKU),
    makeRow(t('BASEBAND_SERIAL_NUMBER'), s.BasebandSerialNumber),
  ]);
}

// Left column, then right column; cards without rows are left out.
export function buildCards(s: Sheet, t: T, chinese: boolean): { left: Card[]; right: Card[] } {
  const keep = (c: Card[]) => c.filter((x) => x.rows.length > 0);
  return {
    left: keep([
      { key: 'device', title: t('DEVICE_INFO'), rows: deviceCard(s, t) },
      { key: 'hardware', title: t('HARDWARE_INFOMATION'), rows: hardwareCard(s, t) },
      { key: 'sales', title: t('SALES_INFOMATION'), rows: salesCard(s, t) },
    ]),
    right: keep([
      { key: 'sim', title: t('SIM_CARRIER_INFO'), rows: simCard(s, t, chinese) },
      { key: 'battery', title: t('BATTERY_INFOMATION'), rows: batteryCard(s, t) },
      { key: 'disk', title: t('DISK_INFORMATION'), titleNote: t('DISK_USAGE_NOTE'), rows: diskCard(s, t) },
      { key: 'baseband', title: t('BASEBAND_INFOMATION'), rows: basebandCard(s, t) },
    ]),
  };
}
