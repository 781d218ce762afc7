// Browser test of the backup page's record list against the real program in
// serve mode and the device simulator as its own process, which holds one
// finished record of its sample tree and unpacks it when asked:
//   node e2e/backup_records.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
// The record is listed (date, time, version, encryption, filter); opening it
// runs the preparation (phases shown), then the extracted-data dialog lists
// the data kinds and the record's apps. A screenshot per step goes to DIR.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { START_URL, freshOut, launchBrowser, makeChecks, openPage, programEnv, requirePrograms, waitOutput } from './harness.mjs';

const { values: opt } = parseArgs({
  options: {
    binary: { type: 'string' },
    devsim: { type: 'string' },
    out: { type: 'string', default: 'e2e-backup-records' },
    chromium: { type: 'string', default: process.env.TOBRIN_CHROMIUM || '/usr/bin/chromium' },
  },
});
requirePrograms('e2e backup records', [opt.binary, opt.devsim]);

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tobrin-e2e-records-'));
const out = freshOut(opt.out);
const dataDir = path.join(home, 'data');
const backups = path.join(home, 'backups');
fs.mkdirSync(dataDir);
fs.mkdirSync(path.join(home, 'tobrin'));
fs.writeFileSync(
  path.join(home, 'tobrin', 'config.yaml'),
  `version: 2\ndataPath: ${JSON.stringify(dataDir)}\nbackupPath: ${JSON.stringify(backups)}\n`,
);
const checks = makeChecks();
const { check } = checks;
const log = fs.createWriteStream(path.join(out, 'program.log'), { flags: 'a' });
const socket = path.join(home, 'usbmuxd.sock');
const sim = spawn(opt.devsim, ['--socket', socket, '--backup-record', backups], { stdio: ['ignore', 'pipe', 'pipe'] });
sim.stdout.pipe(log);
sim.stderr.pipe(log);
for (let i = 0; i < 100 && !fs.existsSync(socket); i++) await new Promise((r) => setTimeout(r, 100));

const env = programEnv(home, { TOBRIN_USBMUXD_SOCKET: socket, TOBRIN_PAIR_RECORD_DIR: path.join(home, 'records') });
const child = spawn(opt.binary, ['--serve'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
child.stderr.pipe(log);
const startUrl = waitOutput(child, START_URL, 'start URL of the program', log);

let browser;
try {
  browser = await launchBrowser(opt.chromium);
  const { page, pageErrors, snap } = await openPage(browser, out, 350);
  await page.goto(await startUrl);
  await page.locator('[data-test=header]').waitFor({ timeout: 20000 });
  await page.goto(new URL('/#/device/backup-restore', page.url()).href);

  const table = page.locator('[data-test=backup-record-table]');
  const row = table.locator('.el-table__body tr').first();
  await row.waitFor({ timeout: 20000 });
  const cells = (await row.locator('td').allInnerTexts()).map((s) => s.trim());
  check(cells[0] === '2026-01-02' && cells[1] === '03:04:05', `date and time from the record's name (${cells.slice(0, 2)})`);
  check(cells[2] === 'iOS 16.5', `the system version (${cells[2]})`);
  check(cells[3] === 'Full' && cells[4] === 'Not encrypted', `type and encryption (${cells.slice(3, 5)})`);
  await snap('listed');

  // The encryption filter: no encrypted record, then all again.
  const pick = async (label) => {
    await page.locator('[data-test=backup-filter]').click();
    await page.locator('.el-select-dropdown__item:visible', { hasText: label }).first().click();
  };
  await pick('Encrypted');
  await table.locator('.el-table__empty-text').waitFor({ timeout: 5000 });
  check(true, 'the filter on encrypted records hides the plain one');
  await snap('filtered');
  await pick('All');
  await row.waitFor({ timeout: 5000 });

  // Opening: the phases, then the extracted-data dialog.
  await row.locator('[data-test=backup-open]').click();
  await page.locator('[data-test=backup-phase]').waitFor({ timeout: 10000 });
  await snap('preparing');
  await page.locator('.el-message--success').getByText('The backup is ready to browse.').waitFor({ timeout: 60000 });
  check(true, 'the record was unpacked and its apps extracted');
  const dialog = page.locator('[data-test=unback-dialog]');
  await dialog.waitFor({ state: 'visible', timeout: 20000 });
  await dialog.locator('[data-test^=unback-row-]').first().waitFor({ timeout: 20000 });
  const rows = await dialog.locator('[data-test^=unback-row-]').allInnerTexts();
  check(rows.some((r) => /com\.example/.test(r)), `the dialog lists the record's apps (${rows.join(' | ')})`);
  await snap('extracted-dialog');
  check(!(await page.locator('[data-test=backup-phase]').isVisible()), 'the phase line is gone after the chain');
  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
} catch (e) {
  checks.failures++;
  console.error(`FAIL: ${e instanceof Error ? e.stack : e}`);
} finally {
  await browser?.close().catch(() => undefined);
  child.kill('SIGTERM');
  sim.kill('SIGTERM');
  await new Promise((r) => setTimeout(r, 300));
  fs.rmSync(home, { recursive: true, force: true });
}
console.log(
  checks.failures ? `e2e backup records: ${checks.failures} failure(s); screenshots in ${out}` : `e2e backup records: passed; screenshots in ${out}`,
);
process.exit(checks.failures ? 1 : 0);
