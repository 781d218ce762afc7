// Browser test of a full backup from the backup page against the real
// program in serve mode and the device simulator as its own process, whose
// device backs its tree up and then refuses to unpack it:
//   node e2e/backup_run.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
// The backup itself was saved, so after the unpack's error the record list
// shows the new record beside the earlier one. A screenshot per step goes to DIR.
import fs from 'node:fs';
import path from 'node:path';
import { beginRun, simRun, writeDataConfig } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e backup run', out: 'e2e-backup-run', home: 'tobrin-e2e-backup-run-', devsim: true });

const backups = path.join(home, 'backups');
writeDataConfig(home, backups);
// The earlier record the simulator writes gets the program's own selection file.
const prepare = async () => {
  for (const udid of fs.existsSync(backups) ? fs.readdirSync(backups) : [])
    for (const rec of fs.readdirSync(path.join(backups, udid)))
      fs.writeFileSync(path.join(backups, udid, rec, 'tobrin-selection.json'), '[]');
};
const simArgs = ['--backup-record', backups, '--unback-fails'];
await simRun({ label: 'e2e backup run', opt, home, out, simArgs, prepare }, async ({ check, page, pageErrors, snap, go }) => {
  await go('/device/backup-restore');
  const rows = page.locator('[data-test=backup-record-table] .el-table__body tr');
  await rows.first().waitFor({ timeout: 20000 });
  check((await rows.count()) === 1, 'one earlier record is listed');

  await page.locator('[data-test=backup-full]').click();
  const dialog = page.locator('[data-test=backup-full-dialog]');
  const start = page.locator('[data-test=backup-full-start]');
  await start.waitFor({ state: 'visible', timeout: 10000 });
  await page.waitForFunction(() => !document.querySelector('[data-test=backup-full-start]')?.closest('button')?.disabled, null, {
    timeout: 20000,
  });
  await snap('full-dialog');
  await start.click();
  const box = page.locator('.el-message-box', { hasText: 'Error' });
  await box.waitFor({ state: 'visible', timeout: 60000 });
  const boxText = (await box.innerText()).trim();
  check(boxText.includes('The device reported an error and stopped') && !boxText.includes('MBErrorDomain'),
        `the failed unpack shows the catalogue's message, not the device's words (${boxText})`);
  await snap('unpack-failed');
  await box.locator('.el-message-box__btns button').first().click();
  await page.waitForFunction(
    () => document.querySelectorAll('[data-test=backup-record-table] .el-table__body tr').length === 2,
    null,
    { timeout: 20000 },
  ).then(
    () => check(true, 'the new record is listed beside the earlier one'),
    () => check(false, 'the new record is listed beside the earlier one'),
  );
  const today = new Date();
  const stamp = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
  const dates = await page.locator('[data-test=backup-record-table] .el-table__body tr td:first-child').allInnerTexts();
  check(dates.some((d) => d.trim() === stamp), `today's record is among them (${dates.join(', ')})`);
  check(!(await dialog.isVisible()), 'the dialog is closed');
  await snap('listed-after-failure');
  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
});
