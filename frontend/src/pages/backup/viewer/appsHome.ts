// Data shaping of the installed-apps, home-screen and notes views of the
// content viewer: search, grid layout of the home screen, dates.

import type { NoteRow } from '../../../bridge/replies';

export interface InstalledApp {
  BundleID: string;
  DisplayName: string;
  Version: string;
  AppType: string;
}

export interface HomeScreenItem {
  ID: string;
  BundleID: string;
  ContainerBundleID?: string;
  WidgetID?: string;
  Name: string;
  Type: 'app' | 'folder' | 'widget' | 'webclip' | 'unknown';
  GridSize?: string;
  SpanRows?: number;
  SpanColumns?: number;
  Page: number;
  Row: number;
  Column: number;
  Items?: HomeScreenItem[];
}

export interface HomeScreenLayout {
  Source: string;
  DeviceClass: string;
  ProductType: string;
  WallpaperDataURL?: string;
  WallpaperSource?: string;
  Dock: HomeScreenItem[];
  Pages: { Index: number; Items: HomeScreenItem[] }[];
}

const keyword = (q: string) => q.trim().toLowerCase();

export function searchApps(apps: InstalledApp[], q: string): InstalledApp[] {
  const k = keyword(q);
  if (!k) return apps;
  return apps.filter((a) => a.DisplayName.toLowerCase().includes(k) || a.BundleID.toLowerCase().includes(k));
}

// Rows keyed by bundle id, by position when it is empty.
export function appKey(app: InstalledApp, index: number): string {
  return app.BundleID || `#${index}`;
}

export function searchNotes(notes: NoteRow[], q: string): NoteRow[] {
  const k = keyword(q);
  if (!k) return notes;
  return notes.filter((n) => n.Title.toLowerCase().includes(k) || n.Snippet.toLowerCase().includes(k));
}

export function gridColumns(layout: Pick<HomeScreenLayout, 'DeviceClass' | 'ProductType'>): number {
  return `${layout.DeviceClass} ${layout.ProductType}`.toLowerCase().includes('ipad') ? 6 : 4;
}

// Columns by rows a widget covers on a grid of `columns`.
export function widgetSize(item: HomeScreenItem, columns: number): { columns: number; rows: number } {
  const size = (item.GridSize ?? '').toLowerCase();
  const c = item.SpanColumns || (size === 'large' || size === 'medium' ? 4 : 2);
  const r = item.SpanRows || (size === 'large' ? 4 : 2);
  return { columns: Math.min(Math.max(c, 2), columns), rows: Math.max(r, 2) };
}

export function isDock(item: HomeScreenItem): boolean {
  return item.Page < 0;
}

// "page P, row R, column C" parts, 1-based rows and columns.
export function positionParts(item: HomeScreenItem): { page: number; row: number; column: number } {
  return { page: item.Page, row: item.Row + 1, column: item.Column + 1 };
}

