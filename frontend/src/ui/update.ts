// Update prompts: a required update blocks until the user updates or quits;
// an available one offers update, skip this version, or later (closing it).
import { ElMessageBox } from 'element-plus';
import { windowControl } from '../bridge';
import { t } from '../locales';
import { useAppStore, type UpdatePrompt, type VersionInfo } from '../stores/app';
import { useUpdateStore } from '../stores/update';

const startUpdate = (info: VersionInfo): Promise<void> => useUpdateStore().start(info);

export function announceUpdate(kind: UpdatePrompt, info: VersionInfo): void {
  const app = useAppStore();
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
  if (kind !== 'need') return;
  ElMessageBox.confirm(t('UPDATE_AVAILABLE', { version: info.latest }), t('UPDATE_AVAILABLE_TITLE'), {
    type: 'info',
    confirmButtonText: t('UPDATE_NOW'),
    cancelButtonText: t('UPDATE_SKIP'),
    distinguishCancelAndClose: true,
  }).then(
    () => startUpdate(info),
    (action: string) => {
      if (action === 'cancel') app.skipVersion(info.latest);
      else app.noticeClosed = true;
    },
  );
}
