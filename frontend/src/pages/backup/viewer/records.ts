// How the content viewer shows accounts, permissions, calls and Safari
// records: titles, icons, pills, directions and search.
import { durationText } from '../../../ui/dates';

export interface Account {
  ID: number;
  Description: string;
  Username: string;
  Identifier: string;
  Type: string;
  TypeID: string;
  OwningBundle: string;
  OwningName: string;
  Active: number;
  Authenticated: number;
  Visible: number;
}

export const accountTitle = (a: Account): string => a.Description || a.Type || '—';

export function accountSubtitle(a: Account): string {
  if (a.Username) return a.Username;
  if (a.Type && a.Type !== accountTitle(a)) return a.Type;
  return '—';
}

const ICON_RULES: readonly [readonly string[], string][] = [
  [['itunes store'], 'com.apple.MobileStore'],
  [['device locator', 'find my'], 'com.apple.findmy'],
  [['holiday calendar', 'caldav'], 'com.apple.mobilecal'],
  [['carddav'], 'com.apple.MobileAddressBook'],
  [['imapnotes'], 'com.apple.mobilenotes'],
  [['cloudkit', 'icloud', 'apple id'], 'com.apple.Preferences'],
];

// The bundle identifier whose icon stands for the account.
export function accountIconBundle(a: Account): string {
  const text = [a.Description, a.Type, a.OwningName].join(' ').toLowerCase();
  for (const [needles, bundle] of ICON_RULES) if (needles.some((n) => text.includes(n))) return bundle;
  return a.OwningBundle;
}

// One line of a detail card.
export interface Fact {
  key: string; // catalogue key of the label
  value: string;
  localized?: boolean; // the value is a catalogue key too
  icon?: string; // bundle id whose icon shows beside the value
}

// The detail's facts that are not empty, in the card's order; the owning app
// with its icon.
export function accountDetail(a: Account): Fact[] {
  const facts: Fact[] = [
    { key: 'DATA_ACCOUNT_USERNAME', value: a.Username },
    { key: 'DATA_ACCOUNT_TYPE', value: a.Type },
    { key: 'DATA_ACCOUNT_IDENTIFIER', value: a.Identifier },
    { key: 'DATA_ACCOUNT_BUNDLE', value: a.OwningName || a.OwningBundle, icon: a.OwningBundle || undefined },
  ];
  return facts.filter((f) => f.value !== '');
}

export function searchAccounts(list: readonly Account[], text: string): Account[] {
  const q = text.trim().toLowerCase();
  if (!q) return [...list];
  return list.filter((a) =>
    [a.Description, a.Username, a.Identifier, a.Type, a.OwningBundle, a.OwningName].some((f) => f.toLowerCase().includes(q)),
  );
}

export interface Permission {
  Service: string;
  Client: string;
  ClientName: string;
  AuthValue: number;
  LastModified: number;
}

export const permissionAppName = (p: Permission): string => p.ClientName || p.Client || '-';

// The pill's catalogue key, or '' for a value without one ("-").
export function permissionPill(authValue: number): string {
  switch (authValue) {
    case 2:
      return 'DATA_TCC_ALLOWED';
    case 0:
      return 'DATA_TCC_DENIED';
    case 3:
      return 'DATA_TCC_LIMITED';
    default:
      return '';
  }
}

// The service's own name when the catalogue has one, else the identifier.
export function permissionServiceName(service: string, has: (key: string) => boolean, text: (key: string) => string): string {
  const key = `TCC_SVC_${service}`;
  return has(key) ? text(key) : service;
}

export interface CallRecord {
  ID: number;
  Address: string;
  Name: string;
  Date: number;
  Duration: number;
  Originated: number;
  Answered: number;
  CallType: number;
}

export type CallDirection = 'outgoing' | 'incoming' | 'missed';

export function callDirection(c: CallRecord): CallDirection {
  if (c.Originated !== 0) return 'outgoing';
  return c.Answered !== 0 ? 'incoming' : 'missed';
}

export const callTypeKey = (c: CallRecord): string => (c.CallType === 1 ? 'DATA_CALL_PHONE' : 'DATA_CALL_FACETIME');

// "h:mm:ss" or "m:ss" for an answered call that lasted; '' otherwise.
export function callDuration(c: CallRecord): string {
  if (c.Answered === 0 || c.Duration <= 0) return '';
  return durationText(c.Duration);
}

export function searchCalls(list: readonly CallRecord[], text: string): CallRecord[] {
  const q = text.trim().toLowerCase();
  if (!q) return [...list];
  return list.filter((c) => c.Address.toLowerCase().includes(q) || c.Name.toLowerCase().includes(q));
}

export interface SafariRecord {
  ID: number;
  Title: string;
  URL: string;
  VisitTime?: number;
  Folder?: string;
  Hidden?: number;
}

export const safariTitle = (r: SafariRecord): string => r.Title || r.URL || '-';

// The second line: the address, the visit time, or the tab's group and address.
export function safariSecondLine(kind: 'safari' | 'safari-history' | 'safari-tabs', r: SafariRecord, time: (unix: number) => string): string {
  if (kind === 'safari-history') return time(r.VisitTime ?? 0);
  if (kind === 'safari-tabs') return [r.Folder ?? '', r.URL].filter((s) => s !== '').join(' · ');
  return r.URL;
}

export function searchSafari(list: readonly SafariRecord[], text: string): SafariRecord[] {
  const q = text.trim().toLowerCase();
  if (!q) return [...list];
  return list.filter((r) => [r.Title, r.URL, r.Folder ?? ''].some((f) => f.toLowerCase().includes(q)));
}

// A tab's group and whether it is hidden.
export function safariTabFacts(r: SafariRecord): Fact[] {
  return [
    { key: 'DATA_SAFARI_TAB_GROUP', value: r.Folder || '-' },
    { key: 'DATA_SAFARI_HIDDEN', value: r.Hidden ? 'DATA_YES' : 'DATA_NO', localized: true },
  ];
}
