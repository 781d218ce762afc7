// One device folder listed at a time (user files, crash logs): a failed
// listing keeps the last folder that listed, and its rows.
import { ref, type Ref } from 'vue';
import type { ApiResult } from '../../bridge';
import { checkResult } from '../../ui/result';
import { type Row, withPaths } from './files';
import type { AfcEntry } from '../../bridge/replies';

export function useFolder<R extends Row = Row>(read: (path: string) => Promise<ApiResult<AfcEntry[] | null>>, busy: (on: boolean) => void) {
  const folder = ref('.');
  const rows = ref([]) as Ref<R[]>;
  const selected = ref([]) as Ref<R[]>;

  async function list(path: string): Promise<void> {
    busy(true);
    try {
      const res = await read(path);
      if (!checkResult(res)) return;
      folder.value = path;
      rows.value = withPaths(path, Array.isArray(res.Data) ? res.Data : []) as R[];
    } finally {
      busy(false);
    }
  }

  return { folder, rows, selected, list };
}
