// The pages' confirmation box: true when the user confirmed.
import { ElMessageBox } from 'element-plus';
import { t } from '../locales';

export async function confirmAction(text: string): Promise<boolean> {
  try {
    await ElMessageBox.confirm(text, t('CONFIRM'), { confirmButtonText: t('CONFIRM'), cancelButtonText: t('CANCEL'), type: 'warning' });
    return true;
  } catch {
    return false;
  }
}
