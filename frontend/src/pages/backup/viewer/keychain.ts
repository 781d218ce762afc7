// The keychain view's rules: which items are saved logins or Wi-Fi networks,
// their titles, the view's de-duplication and order, search, the masked
// secret and the per-tree memory of accepted passwords.

import type { KeychainItem } from '../../../bridge/replies';

export type KeychainKind = 'login' | 'wifi';
export type KeychainMode = 'all' | 'logins' | 'wifi';

export interface KeychainRow {
  item: KeychainItem;
  kind: KeychainKind;
  key: string; // the view's de-duplication key
  title: string;
  subtitle: string;
  sortText: string;
}

export const MASK = '••••••••';

export const isReadableSecret = (secret: string): boolean => secret !== '' && !secret.startsWith('[');

export function domainOf(text: string): string {
  let s = text.trim().replace(/^https?:\/\//i, '');
  const slash = s.indexOf('/');
  if (slash >= 0) s = s.slice(0, slash);
  return s.replace(/^www\./i, '');
}

export function isNoise(name: string): boolean {
  const t = name.trim();
  return t === '' || t.toLowerCase().startsWith('_apple') || /^[0-9a-fA-F]{32,}$/.test(t);
}

const networkName = (i: KeychainItem) => i.Account || i.Label || i.Service;

export function kindOf(i: KeychainItem): KeychainKind | null {
  if (i.IsLogin) return 'login';
  const airport = (s: string) => s.trim().toLowerCase() === 'airport';
  if (isReadableSecret(i.Secret) && (airport(i.Service) || airport(i.Label)) && !isNoise(networkName(i))) return 'wifi';
  return null;
}

function titleOf(i: KeychainItem, kind: KeychainKind): string {
  if (kind === 'login') return domainOf(i.Service) || i.Label || i.Account || '—';
  return i.Account || i.Label || i.Service || 'Wi-Fi';
}

function subtitleOf(i: KeychainItem, kind: KeychainKind, title: string): string {
  if (i.Account && i.Account !== title) return i.Account;
  if (i.Label && i.Label !== title) return i.Label;
  if (kind === 'wifi' && i.Service && i.Service !== title) return i.Service;
  if (i.Class && i.Class !== title) return i.Class;
  return '';
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

// Logins and Wi-Fi items, once per view key (the first wins), logins first,
// then by sort text and account.
export function keychainRows(items: readonly KeychainItem[]): KeychainRow[] {
  const seen = new Set<string>();
  const rows: KeychainRow[] = [];
  for (const item of items) {
    const kind = kindOf(item);
    if (!kind) continue;
    const key = [kind, domainOf(item.Service), item.Account, item.Label].join('\0');
    if (seen.has(key)) continue;
    seen.add(key);
    const title = titleOf(item, kind);
    const sortText = kind === 'login' ? domainOf(item.Service) || item.Label || item.Account : title;
    rows.push({ item, kind, key, title, subtitle: subtitleOf(item, kind, title), sortText });
  }
  const rank = (k: KeychainKind) => (k === 'login' ? 0 : 1);
  return rows.sort(
    (a, b) =>
      rank(a.kind) - rank(b.kind) ||
      collator.compare(a.sortText, b.sortText) ||
      collator.compare(a.item.Account, b.item.Account),
  );
}

export const inMode = (rows: readonly KeychainRow[], mode: KeychainMode): KeychainRow[] =>
  rows.filter((r) => mode === 'all' || (mode === 'logins' ? r.kind === 'login' : r.kind === 'wifi'));

export const modeCount = (rows: readonly KeychainRow[], mode: KeychainMode): number =>
  new Set(inMode(rows, mode).map((r) => r.key)).size;

export function searchRows(rows: readonly KeychainRow[], text: string, kindLabel: (k: KeychainKind) => string): KeychainRow[] {
  const q = text.trim().toLowerCase();
  if (!q) return [...rows];
  return rows.filter((r) =>
    [r.title, r.subtitle, kindLabel(r.kind), r.item.Service, r.item.Account, r.item.Label, r.item.AccessGroup, r.item.Secret]
      .some((f) => f.toLowerCase().includes(q)),
  );
}

export const revealKey = (i: KeychainItem): string => [i.Class, i.Service, i.Account, i.Label].join('|');

// What the detail card shows for the secret, and whether it may be copied.
export function secretShown(i: KeychainItem, revealed: ReadonlySet<string>): { text: string; copyable: boolean } {
  if (i.Secret === '') return { text: '-', copyable: false };
  if (i.Secret.startsWith('[')) return { text: i.Secret, copyable: true };
  const open = revealed.has(revealKey(i));
  return { text: open ? i.Secret : MASK, copyable: open };
}

// Accepted keychain passwords per extracted tree, for as long as the page
// lives; never written anywhere.
export class KeychainPasswords {
  private readonly byTree = new Map<string, string>();
  get(tree: string): string | undefined {
    return this.byTree.get(tree);
  }
  remember(tree: string, password: string): void {
    this.byTree.set(tree, password);
  }
}

export const passwordEntryOk = (entry: string): boolean => entry.trim() !== '';
