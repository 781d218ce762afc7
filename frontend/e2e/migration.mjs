// Browser test of the migration list of partial records against the real
// program in serve mode and the device simulator as its own process, which
// holds one finished record; the test makes it partial (with its extracted
// tree) and adds a second partial record of other kinds:
//   node e2e/migration.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
// The restore dialog of the first lists only the exports of its categories;
// the calendar export writes its file through the scripted save dialog and
// says so; the second says that nothing can be migrated. A screenshot per
// step goes to DIR.
import fs from 'node:fs';
import path from 'node:path';
import { writeDialogScript } from './dialog_script.mjs';
import { beginRun, simRun, writeDataConfig } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e migration', out: 'e2e-migration', home: 'tobrin-e2e-migration-', devsim: true });

const backups = path.join(home, 'backups');
writeDataConfig(home, backups);
const exportsDir = path.join(home, 'exports');
fs.mkdirSync(exportsDir);
const icsPath = path.join(exportsDir, 'Calendar.ics');
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [{ dialog: 'save', path: icsPath }]);

// Once the simulator has written its record: the record made partial with
// an (empty) extracted tree; a copy of it under a later name holds only
// kinds without a migration.
const prepare = async () => {
  for (let i = 0; i < 100 && !(fs.existsSync(backups) && fs.readdirSync(backups).length > 0); i++) await new Promise((r) => setTimeout(r, 100));
  const deviceDir = fs.readdirSync(backups).map((d) => path.join(backups, d))[0];
  const record = path.join(deviceDir, fs.readdirSync(deviceDir)[0]);
  const meta = (categories) => JSON.stringify({ Type: 'partial', Categories: categories });
  fs.writeFileSync(path.join(record, 'tobrin-record.json'), meta(['sms', 'calendar', 'contacts', 'photos']));
  fs.mkdirSync(`${record}_unback`);
  const other = path.join(deviceDir, '2026-02-03_04-05-06');
  fs.cpSync(record, other, { recursive: true });
  fs.writeFileSync(path.join(other, 'tobrin-record.json'), meta(['sms', 'notes']));
};

const simArgs = ['--backup-record', backups];
const env = { TOBRIN_DIALOG_SCRIPT: dialogScript };
await simRun({ label: 'e2e migration', opt, home, out, simArgs, env, prepare }, async ({ check, page, pageErrors, snap, go }) => {
  await go('/device/backup-restore');

  const rows = page.locator('[data-test=backup-record-table] .el-table__body tr');
  await rows.nth(1).waitFor({ timeout: 20000 });
  await snap('listed');
  const dialog = page.locator('[data-test=restore-dialog]');

  // The newest record first: only kinds without a migration.
  await rows.nth(0).locator('[data-test=backup-restore]').click();
  await dialog.waitFor({ state: 'visible', timeout: 10000 });
  const empty = dialog.locator('[data-test=migration-empty]');
  await empty.waitFor({ timeout: 10000 });
  check(/none of the data kinds/.test(await empty.innerText()), 'a record without migration kinds says so');
  await snap('migration-empty');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden', timeout: 10000 });

  await rows.nth(1).locator('[data-test=backup-restore]').click();
  await dialog.waitFor({ state: 'visible', timeout: 10000 });
  const entries = dialog.locator('.migration-list__entry');
  await entries.first().waitFor({ timeout: 10000 });
  const keys = await entries.evaluateAll((els) => els.map((e) => e.getAttribute('data-test')));
  check(
    JSON.stringify(keys) === JSON.stringify(['migration-contacts', 'migration-calendar', 'migration-photos']),
    `the entries of the record's categories in their order (${keys})`,
  );
  const labels = await entries.allInnerTexts();
  check(/Export calendar \(\.ics\)/.test(labels[1]), `the calendar entry's label (${labels[1]})`);
  await snap('migration-list');

  await dialog.locator('[data-test=migration-run-calendar]').click();
  await page.locator('.el-message--success').getByText('Saved').waitFor({ timeout: 20000 });
  const ics = fs.existsSync(icsPath) ? fs.readFileSync(icsPath, 'utf8') : '';
  check(ics.startsWith('BEGIN:VCALENDAR\r\n'), 'the calendar file is where the dialog put it');
  check(!fs.existsSync(path.join(exportsDir, 'Calendar')), 'no companion folder: the file stays where it was saved');
  await snap('calendar-exported');
  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
});
