// The pages' result check: Status 0 is success; Status 1 opens the error box
// with Data as its text and Error as the expandable detail; any other status
// shows a short message.
import { h } from 'vue';
import { ElMessage } from 'element-plus';
import type { ApiResult } from '../bridge';
import { t } from '../locales';
import { queueAlert } from './alerts';

const text = (v: unknown): string => (v === null || v === undefined ? '' : typeof v === 'string' ? v : JSON.stringify(v));

// The error box of a failure; it waits while another box is open.
export function showErrorBox(message: string, detail: string): void {
  queueAlert({
    title: t('ERROR_TITLE'),
    key: `error\u0000${message}\u0000${detail}`,
    body: () =>
      h('div', { class: 'error-box' }, [
        h('p', { class: 'error-box__text' }, message),
        detail
          ? h('details', { class: 'error-box__detail' }, [h('summary', t('ERROR_DETAIL')), h('pre', detail)])
          : null,
      ]),
    options: { confirmButtonText: t('ERROR_CONFIRM'), type: 'error', customClass: 'tobrin-error-box' },
  });
}

export function checkResult(res: ApiResult): boolean {
  if (res.Status === 0) return true;
  const data = text(res.Data);
  if (res.Status === 1) showErrorBox(data, res.Error);
  else ElMessage.error(data || res.Error);
  return false;
}
