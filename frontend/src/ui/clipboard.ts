// Copying a text goes through the shell's clipboard (the page itself may not
// reach the system clipboard); a success is confirmed briefly.
import { ElMessage } from 'element-plus';
import { call } from '../bridge';
import { t } from '../locales';

export async function copyText(text: string): Promise<boolean> {
  const res = await call('WriteClipboard', text);
  if (res.Status !== 0) return false;
  ElMessage.success(t('COPY_SUCCESS'));
  return true;
}
