// The pages' result check: Status 0 is success; Status 1 opens the error box
// with Data as its text and Error as the expandable detail; any other status
// shows a short message.
import { h } from 'vue';
import { ElMessage, ElMessageBox } from 'element-plus';
import type { ApiResult } from '../bridge';
import { t } from '../locales';

const text = (v: unknown): string => (v === null || v === undefined ? '' : typeof v === 'string' ? v : JSON.stringify(v));

export function checkResult(res: ApiResult): boolean {
  if (res.Status === 0) return true;
  const data = text(res.Data);
  if (res.Status === 1) {
    const body = h('div', { class: 'error-box' }, [
      h('p', { class: 'error-box__text' }, data),
      res.Error
        ? h('details', { class: 'error-box__detail' }, [
            h('summary', t('ERROR_DETAIL')),
            h('pre', res.Error),
          ])
        : null,
    ]);
    void ElMessageBox.alert(body, t('ERROR_TITLE'), {
      confirmButtonText: t('ERROR_CONFIRM'),
      type: 'error',
      customClass: 'tobrin-error-box',
    }).catch(() => undefined);
  } else {
    ElMessage.error(data || res.Error);
  }
  return false;
}
