// The content viewer's reads: each read is numbered, and an answer that
// arrives after a newer read began is dropped, so switching kinds quickly
// never shows the older kind's records.
import { call, type ApiResult } from '../../../bridge';
import { useLatest } from '../../../ui/latest';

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
