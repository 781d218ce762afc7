import { describe, expect, it } from 'vitest';
import {
  appKey,
  gridColumns,
  positionParts,
  searchApps,
  searchNotes,
  widgetSize,
  type HomeScreenItem,
  type InstalledApp,
} from './appsHome';

const app = (BundleID: string, DisplayName: string): InstalledApp => ({ BundleID, DisplayName, Version: '', AppType: '' });
const item = (extra: Partial<HomeScreenItem>): HomeScreenItem => ({
  ID: 'x', BundleID: 'x', Name: 'x', Type: 'widget', Page: 1, Row: 0, Column: 0, ...extra,
});

describe('installed apps and notes search', () => {
  it('matches the trimmed, lower-cased keyword in the name or the bundle id', () => {
    const apps = [app('com.a.Mail', 'Post'), app('org.b', 'Mailbox'), app('net.c', 'Other')];
    expect(searchApps(apps, '  MAIL ').map((a) => a.BundleID)).toEqual(['com.a.Mail', 'org.b']);
    expect(searchApps(apps, '   ')).toHaveLength(3);
    expect(appKey(app('', 'x'), 4)).toBe('#4');
    const notes = [
      { ID: 1, Title: 'Trip', Snippet: 'passport', Modified: 0 },
      { ID: 2, Title: 'List', Snippet: 'milk, TRIPE', Modified: 0 },
    ];
    expect(searchNotes(notes, 'trip').map((n) => n.ID)).toEqual([1, 2]);
    expect(searchNotes(notes, 'passport').map((n) => n.ID)).toEqual([1]);
  });
});

describe('home screen layout', () => {
  it('uses six columns when the device names an iPad', () => {
    expect(gridColumns({ DeviceClass: '', ProductType: 'IPAD13,4' })).toBe(6);
    expect(gridColumns({ DeviceClass: 'iPhone', ProductType: 'iPhone15,2' })).toBe(4);
  });
  it('sizes widgets from their spans, else their grid size, within the grid', () => {
    expect(widgetSize(item({ SpanColumns: 4, SpanRows: 2 }), 4)).toEqual({ columns: 4, rows: 2 });
    expect(widgetSize(item({ GridSize: 'Large' }), 4)).toEqual({ columns: 4, rows: 4 });
    expect(widgetSize(item({ GridSize: 'medium' }), 4)).toEqual({ columns: 4, rows: 2 });
    expect(widgetSize(item({}), 4)).toEqual({ columns: 2, rows: 2 });
    expect(widgetSize(item({ SpanColumns: 8, SpanRows: 1 }), 6)).toEqual({ columns: 6, rows: 2 });
  });
  it('shows positions one-based', () => {
    expect(positionParts(item({ Page: -1, Row: 1, Column: 3 }))).toEqual({ page: -1, row: 2, column: 4 });
  });
});
