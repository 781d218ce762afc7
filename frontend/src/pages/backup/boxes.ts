// The backup page's message boxes: the password prompt of an encrypted
// backup and the error box of a failed step.
import { ElMessageBox } from 'element-plus';
import { t } from '../../locales';
import { queueAlert } from '../../ui/alerts';

// The password typed, or null when the user cancelled.
export async function askBackupPassword(): Promise<string | null> {
  try {
    const { value } = await ElMessageBox.prompt(t('BACKUP_DECRYPT_PWD_MSG'), t('BACKUP_DECRYPT_PWD_TITLE'), {
      inputType: 'password',
      customClass: 'backup-password-prompt',
    });
    return value ?? '';
  } catch {
    return null;
  }
}

// A failed answer's Data text, else its Error, else the fallback's text.
export function backupErrorBox(data: unknown, error: string, fallbackKey: string): void {
  const text = typeof data === 'string' && data ? data : error || t(fallbackKey);
  queueAlert({ title: t('BACKUP_ERROR_TITLE'), body: text, options: { type: 'error' } });
}
