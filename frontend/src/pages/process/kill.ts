// Ending processes, as the process page, the process monitor, the console's
// process chooser and the monitor page's process select do it: after a
// confirmation, every chosen process at once.
import { ElMessage, ElMessageBox } from 'element-plus';
import { call } from '../../bridge';
import { checkResult } from '../../ui/result';
import { t } from '../../locales';

// True once the user confirmed and every call has answered; `usage` names
// the usage event of the page.
export async function killProcesses(pids: number[], usage: string): Promise<boolean> {
  if (pids.length === 0) return false;
  try {
    await ElMessageBox.confirm(t('PROCESS_KILL_CONFIRM', { count: pids.length }), t('PROCESS_KILL'), {
      confirmButtonText: t('CONFIRM'),
      cancelButtonText: t('CANCEL'),
      type: 'warning',
    });
  } catch {
    return false;
  }
  void call('LogEvent', usage, 'kill');
  const results = await Promise.all(pids.map((pid) => call('KillApp', pid)));
  if (results.every((r) => checkResult(r))) ElMessage.success(t('PROCESS_KILL_SUCCESS'));
  return true;
}
