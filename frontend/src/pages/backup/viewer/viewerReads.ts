// The content viewer's reads: each read is numbered, and an answer that
// arrives after a newer read began is dropped, so switching kinds quickly
// never shows the older kind's records.
import { call, type ApiResult } from '../../../bridge';
import { useLatest } from '../../../ui/latest';
import type { HomeScreenLayout, InstalledApp } from './appsHome';
import type { HealthSummaryRow } from './health';
import type { NoteRow } from '../../../bridge/replies';

// What ReadUnbackData answers for the kinds whose views read them by name
// (null: the reader has nothing to list); any other kind answers a list.
export interface KindRows {
  'installed-apps': InstalledApp[] | null;
  homescreen: HomeScreenLayout | null;
  notes: NoteRow[] | null;
  health: HealthSummaryRow[] | null;
}
type RowsOf<K extends string> = K extends keyof KindRows ? KindRows[K] : unknown[] | null;

// The one data-read method answers differently by kind; this is the one
// place that says which kind answers what.
export const readKind = <K extends string>(unbackPath: string, kind: K) =>
  call('ReadUnbackData', unbackPath, kind) as Promise<ApiResult<RowsOf<K>>>;

export type ReadOutcome =
  | { kind: 'stale' }
  | { kind: 'failed'; result: ApiResult }
  | { kind: 'loaded'; data: unknown };

type Reader = (unbackPath: string, dataType: string) => Promise<ApiResult>;

export class ViewerReads {
  private readonly latest = useLatest();

  constructor(private readonly read: Reader = (p, k) => call('ReadUnbackData', p, k)) {}

  // Drops the answer of every read begun so far.
  drop(): void {
    this.latest.drop();
  }

  async load(unbackPath: string, dataType: string): Promise<ReadOutcome> {
    const mine = this.latest.begin();
    const res = await this.read(unbackPath, dataType);
    if (!mine()) return { kind: 'stale' };
    if (res.Status !== 0) return { kind: 'failed', result: res };
    // A reader with nothing to list may answer null.
    return { kind: 'loaded', data: res.Data ?? [] };
  }
}
