// The table calls of an analysis page: the user-app tables and the raw tables
// of a date in parallel; a failure is shown and reads as no rows.
import { ref } from 'vue';
import { call, type ApiResult } from '../../bridge';
import { checkResult } from '../../ui/result';
import { t } from '../../locales';
import type { ArchiveContext } from './dates';
import { useAnalysisStore } from './store';

const answer = (r: ApiResult) => (r.Status === 0 ? r.Data : null);

export function usePageTables(userTables: readonly string[], rawTables: readonly string[]) {
  const store = useAnalysisStore();
  const ctx = ref<ArchiveContext | null>(null);
  const user = ref<unknown>(null);
  const raw = ref<unknown>(null);
  const busy = ref(false);

  async function load(c: ArchiveContext) {
    busy.value = true;
    try {
      const none: ApiResult = { Status: 0, Data: null, Error: '' };
      const [u, r] = await Promise.all([
        userTables.length ? call('QueryMultiRawUserApps', c.date, [...userTables]) : Promise.resolve(none),
        rawTables.length ? call('QueryMultiRaw', c.date, [...rawTables]) : Promise.resolve(none),
      ]);
      if (c.date !== store.date) return;  // another date was chosen meanwhile
      checkResult(u);
      checkResult(r);
      ctx.value = c;
      user.value = answer(u);
      raw.value = answer(r);
    } finally {
      busy.value = false;
    }
  }

  const empty = () => (ctx.value?.poweredOff ? t('DA_DAY_POWERED_OFF') : t('DA_COMMON_NO_DATA'));
  return { ctx, user, raw, busy, load, empty };
}
