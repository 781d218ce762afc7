// Update prompts: a required update blocks until the user updates or quits;
// an available one is offered by the update notice (update, later, skip).
import { ElMessageBox } from 'element-plus';
import { windowControl } from '../bridge';
import { t } from '../locales';
import type { UpdatePrompt } from '../stores/app';
import { useUpdateStore } from '../stores/update';
import type { VersionInfo } from '../bridge/replies';

const startUpdate = (info: VersionInfo): Promise<void> => useUpdateStore().start(info);

export function announceUpdate(kind: UpdatePrompt, info: VersionInfo): void {
  if (kind === 'force') {
    ElMessageBox.confirm(t('UPDATE_REQUIRED', { version: info.min || info.latest }), t('UPDATE_REQUIRED_TITLE'), {
      type: 'warning',
      confirmButtonText: t('UPDATE_NOW'),
      cancelButtonText: t('QUIT'),
      showClose: false,
      closeOnClickModal: false,
      closeOnPressEscape: false,
    }).then(
      () => startUpdate(info),
      () => windowControl('quit'),
    );
    return;
  }
  if (kind === 'need') useUpdateStore().offer(info);
}
