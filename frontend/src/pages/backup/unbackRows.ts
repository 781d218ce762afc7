// The rows of the extracted-backup dialog: one system-data row for each data
// kind the back end found, in a fixed order, then the record's app rows.
// A row's view button opens the content viewer on the kind its identifier
// stands for (a system kind, or an app with a view of its own).

import type { BackupApp } from '../../bridge/replies';

// How the content viewer shows a kind: its rows, read by the page, in one of
// the page's panes; a view of its own that reads the tree itself; or the
// record view (which reads the tree itself too).
export type KindView = 'pane' | 'own' | 'records';

export interface DataKind {
  key: string; // data-type key
  label: string; // front-end catalogue key
  view: KindView;
  // The view exports on its own instead of through the page's export box.
  ownExport?: true;
}

export interface SystemDataKind extends DataKind {
  id: string; // data-folder identifier for OpenUnbackDataFolder
}

// Every data kind: the system kinds in the dialog's order, then the apps with
// a view of their own (they have no data folder of their own).
export const DATA_KINDS: readonly (DataKind & { id?: string })[] = [
  { key: 'sms', label: 'DATA_TAB_SMS', id: 'com.apple.MobileSMS', view: 'pane' },
  { key: 'contacts', label: 'DATA_TAB_CONTACTS', id: 'com.apple.MobileAddressBook', view: 'pane' },
  { key: 'photos', label: 'DATA_TAB_PHOTOS', id: 'com.apple.mobileslideshow', view: 'pane' },
  { key: 'safari', label: 'DATA_TAB_SAFARI', id: 'com.apple.mobilesafari', view: 'records' },
  { key: 'safari-history', label: 'DATA_TAB_SAFARI_HISTORY', id: 'com.apple.mobilesafari.history', view: 'records' },
  { key: 'safari-tabs', label: 'DATA_TAB_SAFARI_TABS', id: 'com.apple.mobilesafari.tabs', view: 'records' },
  { key: 'calendar', label: 'DATA_TAB_CALENDAR', id: 'com.apple.mobilecal', view: 'pane' },
  { key: 'callhistory', label: 'DATA_TAB_CALL_HISTORY', id: 'com.apple.mobilephone', view: 'records' },
  { key: 'notes', label: 'DATA_TAB_NOTES', id: 'com.apple.mobilenotes', view: 'own' },
  { key: 'reminders', label: 'DATA_TAB_REMINDERS', id: 'com.apple.reminders', view: 'pane' },
  { key: 'voicememos', label: 'DATA_TAB_VOICE_MEMOS', id: 'com.apple.VoiceMemos', view: 'pane' },
  { key: 'health', label: 'DATA_TAB_HEALTH', id: 'com.apple.Health', view: 'records' },
  { key: 'tcc', label: 'DATA_TAB_TCC', id: 'com.apple.TCC', view: 'records' },
  { key: 'installed-apps', label: 'DATA_TAB_INSTALLED_APPS', id: 'com.apple.mobile.installation', view: 'own' },
  { key: 'homescreen', label: 'DATA_TAB_HOME_SCREEN', id: 'com.apple.springboard', view: 'own' },
  { key: 'accounts', label: 'DATA_TAB_ACCOUNTS', id: 'com.apple.accounts', view: 'records' },
  { key: 'keychain', label: 'DATA_TAB_KEYCHAIN', id: 'com.apple.security.keychain', view: 'records', ownExport: true },
  { key: 'whatsapp', label: 'WHATSAPP_TITLE', view: 'own', ownExport: true },
  { key: 'wechat', label: 'DATA_TAB_WECHAT', view: 'own', ownExport: true },
];

export const SYSTEM_DATA_KINDS: readonly SystemDataKind[] = DATA_KINDS.filter((k): k is SystemDataKind => k.id !== undefined);

export const dataKind = (key: string): DataKind | undefined => DATA_KINDS.find((k) => k.key === key);

const KIND_BY_ID = new Map(SYSTEM_DATA_KINDS.map((k) => [k.id, k.key]));

// Apps whose data has a view of its own, by the app's bundle identifier; the
// view finds the app's containers itself and shows nothing when they are missing.
export const APP_VIEW_KINDS: ReadonlyMap<string, string> = new Map([
  ['net.whatsapp.WhatsApp', 'whatsapp'],
  ['net.whatsapp.WhatsAppSMB', 'whatsapp'],
  ['com.tencent.xin', 'wechat'],
]);

export interface DialogRow {
  id: string;
  label?: string; // catalogue key of a system row
  name?: string; // an app's own name
  hasData?: boolean;
  view: string | null; // the data-type key the view button opens, or none
}

// The kind a row's view button opens: its identifier's kind when the back end
// returned that kind, or when it returned nothing at all.
export function viewKind(id: string, available: readonly string[]): string | null {
  const app = APP_VIEW_KINDS.get(id);
  if (app) return app;
  const key = KIND_BY_ID.get(id);
  if (!key) return null;
  return available.length === 0 || available.includes(key) ? key : null;
}

// The answer of GetUnbackAvailableTypes as a list of keys: only a successful
// answer whose Data is a list counts.
export function availableKinds(res: { Status: number; Data: unknown }): string[] {
  if (res.Status !== 0 || !Array.isArray(res.Data)) return [];
  return res.Data.filter((k): k is string => typeof k === 'string');
}

export function dialogRows(available: readonly string[], apps: readonly BackupApp[]): DialogRow[] {
  const rows: DialogRow[] = SYSTEM_DATA_KINDS.filter((k) => available.includes(k.key)).map((k) => ({
    id: k.id,
    label: k.label,
    view: viewKind(k.id, available),
  }));
  for (const app of apps)
    rows.push({ id: app.BundleID, name: app.Name, hasData: app.HasData, view: viewKind(app.BundleID, available) });
  return rows;
}

// Whether clicking a row's name opens its folder.
export const opensFolder = (row: DialogRow): boolean => row.hasData !== false;

export const VIEWER_ROUTE = '/device/backup-restore/viewer';

// The content viewer on one kind of a tree; "encrypted" marks a tree whose
// record is encrypted (its keychain asks for the password).
export function viewerLocation(unbackPath: string, kind: string, encrypted: boolean) {
  return { path: VIEWER_ROUTE, query: { path: unbackPath, kind, ...(encrypted ? { encrypted: '1' } : {}) } };
}
