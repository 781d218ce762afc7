// Browser test of the console-log page against `tobrin --serve` and the
// device simulator, whose system log relay sends numbered records: the
// view under a line limit, a keyword change while it runs, stopping, saving
// the log through a scripted dialog (the file checked), the notice when
// the device's log ends (as at unplugging), and the app pages' "Run" (the
// app's own output) and "View log" (its lines of the system log).
//   node e2e/console.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
import fs from 'node:fs';
import path from 'node:path';
import { writeDialogScript } from './dialog_script.mjs';
import { apiOf, beginRun, launchBrowser, makeChecks, openPage, startSimAndProgram, finishRun } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e console', out: 'e2e-console-artifacts', home: 'tobrin-e2e-console-', devsim: true });

// Enough for a keyword applied late under load to still meet ten later lines.
const RECORDS = 240;
const record = (i) => `Dec 31 10:00:00 iPhone Demo[${400 + (i % 3)}] <Notice>: line ${i} ${i % 2 ? 'odd' : 'even'}`;
const scenario = path.join(home, 'scenario.yaml');
const lines = Array.from({ length: RECORDS }, (_, i) => `          - ${JSON.stringify(i === 0 ? `${record(i)}\nsecond line of the record` : record(i))}`);
fs.writeFileSync(scenario, [
  'devices:', '  - udid: 00008110-000A1C2E3F40801E', '    connection: USB', '    device_id: 3',
  '    values:', '      "": {DeviceName: Test iPhone, ProductVersion: "16.5", ProductType: "iPhone15,2"}',
  '    services:', '      com.apple.mobile.installation_proxy: {}', '      com.apple.instruments.remoteserver.DVTSecureSocketProxy: {}',
  '      com.apple.syslog_relay:', '        interval_ms: 40', '        end_after_ms: 4000', '        lines:',
  ...lines, ''].join('\n'));
const dataDir = path.join(home, 'data');
const saved = path.join(home, 'saved', 'device.log');
fs.mkdirSync(dataDir);
fs.mkdirSync(path.dirname(saved));
fs.mkdirSync(path.join(home, 'tobrin'));
fs.writeFileSync(path.join(home, 'tobrin', 'config.yaml'), `version: 2\ndataPath: ${JSON.stringify(dataDir)}\n`);
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [{ dialog: 'save', path: saved }]);
const catalogue = JSON.parse(fs.readFileSync(new URL('../../i18n/locales/en.json', import.meta.url), 'utf8'));

const checks = makeChecks();
const { check } = checks;
const { sim, child, startUrl } = await startSimAndProgram({
  devsim: opt.devsim,
  binary: opt.binary,
  home,
  out,
  scenario,
  env: { TOBRIN_DIALOG_SCRIPT: dialogScript, TOBRIN_PAIR_RECORD_DIR: path.join(home, 'pairs') },
});

let browser;
try {
  browser = await launchBrowser(opt.chromium);
  const { page, pageErrors, snap } = await openPage(browser, out, 400);
  const api = apiOf(page);
  await page.goto(await startUrl);
  await page.locator('[data-test=header]').waitFor({ timeout: 20000 });
  const devices = await api(15, []);
  const selected = await api(16, [devices.Data?.DeviceList?.[0]?.DeviceID]);
  check(selected.Status === 0, `the simulated device is selected (${selected.Error})`);
  await page.goto(new URL('/#/device/console-log', page.url()).href);
  await page.locator('[data-test=console-page]').waitFor({ timeout: 20000 });
  const view = page.locator('[data-test=console-view]');
  const shownLines = async () => (await view.innerText()).split('\n').filter((l) => l.includes('<Notice>'));
  check((await page.locator('[data-test=console-empty]').innerText()).trim() === 'No log yet. Press Start to read the device log.',
        'the empty view says how to start');

  // Saving before any console has run is refused with the notice.
  await page.locator('[data-test=console-save]').click();
  await page.locator('.el-message--warning').filter({ hasText: 'Stop the console before saving its log' }).waitFor({ timeout: 10000 });

  // 1. The line limit (50), then a start: whole batches leave from the top.
  await page.locator('[data-test=console-limit]').click();
  await page.locator('.el-select-dropdown__item').filter({ hasText: 'Last 50 lines' }).click();
  await page.locator('[data-test=console-start]').click();
  await page.locator('[data-test=console-stop]').waitFor({ timeout: 20000 });
  await page.waitForFunction(() => document.querySelector('[data-test=console-view]')?.innerText.includes('line 70 '), null, { timeout: 30000 });
  const limited = await shownLines();
  check(limited.length <= 60 && !limited.some((l) => l.endsWith('line 0 even')), `at most the limit plus one batch is shown (${limited.length})`);
  check(!(await view.innerText()).includes('second line of the record'), 'a record shows its first line only');
  await snap('console-running');

  // 2. A keyword typed while it runs applies to the lines that follow, in
  // this first run too, with no Enter and the focus still in the field.
  // The keyword reaches the back end once the typing pauses, so the lines
  // still in flight then pass unfiltered; every line after them must be even.
  const lineNumber = (l) => Number(/ line (\d+) /.exec(l)?.[1] ?? -1);
  const typedAfter = Math.max(...(await shownLines()).map(lineNumber));
  await page.locator('input[data-test=console-keyword], [data-test=console-keyword] input').pressSequentially('even', { delay: 60 });
  const settled = await page.waitForFunction((after) => {
    const notices = (document.querySelector('[data-test=console-view]')?.innerText ?? '').split('\n').filter((l) => l.includes('<Notice>'));
    const last = notices.slice(-10);
    const first = Number(/ line (\d+) /.exec(last[0] ?? '')?.[1] ?? -1);
    return last.length === 10 && first > after && last.every((l) => l.endsWith('even'));
  }, typedAfter, { timeout: 30000 }).then(() => true, () => false);
  const tail = (await shownLines()).slice(-10);
  check(settled, `after the change only even lines (${tail.join(' | ')})`);
  const lastEven = lineNumber(tail[tail.length - 1] ?? '');
  await snap('console-keyword');

  // 3. Stop, then save through the scripted dialog.
  await page.locator('[data-test=console-stop]').click();
  await page.locator('[data-test=console-start]').waitFor({ timeout: 20000 });
  await page.locator('[data-test=console-save]').click();
  await page.locator('.el-message--success').filter({ hasText: 'Saved' }).waitFor({ timeout: 20000 });
  const file = fs.existsSync(saved) ? fs.readFileSync(saved, 'utf8') : '';
  const fileLines = file.split('\n');
  check(file.endsWith('\n') && fileLines[0] === record(0), `the saved log starts with the first record's first line (${fileLines[0]})`);
  check(lastEven > 0 && fileLines.includes(record(lastEven)) && !fileLines.includes(record(lastEven - 1)),
        'the saved log holds what passed the filters');
  check(!file.includes('second line of the record'), 'the saved log keeps first lines only');
  await snap('console-saved');

  // 4. The device's log ends while the console runs: the notice, the console stops.
  await page.locator('input[data-test=console-keyword], [data-test=console-keyword] input').fill('');
  await page.locator('[data-test=console-start]').click();
  const notice = page.locator('.console-error');
  await notice.waitFor({ timeout: 30000 });
  const text = (await notice.innerText()).trim();
  check(text === catalogue.console_log_disconnected, `the lost-connection notice (${text})`);
  await page.locator('[data-test=console-start]').waitFor({ timeout: 20000 });
  check(true, 'the console shows as stopped');
  await snap('console-unplugged');

  // 5. "Run" on the user-app page: the console launches the app and shows
  // its own output, with the launched app as the chosen one.
  await page.goto(new URL('/#/device/app-admin/user-app', page.url()).href);
  const left = await notice.waitFor({ state: 'hidden', timeout: 1000 }).then(() => true, () => false);
  check(left, 'the lost-connection notice does not follow to other pages');
  const notes = page.locator('.el-table__row').filter({ hasText: 'com.example.notes' });
  await notes.waitFor({ timeout: 30000 });
  await notes.locator('[data-test=app-run]').click();
  await page.locator('[data-test=console-stop]').waitFor({ timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('[data-test=console-view]')?.innerText.includes('ready'), null, { timeout: 30000 });
  const output = (await view.innerText()).trim();
  check(output === 'started\nready', `the app's own output, unfiltered (${JSON.stringify(output)})`);
  const picked = (await page.locator('[data-test=console-pick]').innerText()).trim();
  check(/^notes \(\d+\)$/.test(picked), `the launched app becomes the chosen one (${picked})`);
  await snap('console-app-output');
  await page.locator('[data-test=console-stop]').click();
  await page.locator('[data-test=console-start]').waitFor({ timeout: 20000 });

  // 6. "View log": launched afresh, the console shows its lines of the system log.
  await page.goto(new URL('/#/device/app-admin/user-app', page.url()).href);
  await notes.waitFor({ timeout: 30000 });
  await notes.locator('[data-test=app-view-log]').click();
  await page.locator('[data-test=console-stop]').waitFor({ timeout: 30000 });
  const viewPicked = (await page.locator('[data-test=console-pick]').innerText()).trim();
  check(/^notes \(\d+\)$/.test(viewPicked) && viewPicked !== picked, `a fresh launch filters the log by its new id (${viewPicked})`);
  await snap('console-view-log');
  const stopButton = page.locator('[data-test=console-stop]');
  if (await stopButton.isVisible()) await stopButton.click();

  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
} catch (e) {
  checks.failures++;
  console.error(`FAIL: ${e instanceof Error ? e.stack : e}`);
} finally {
  await finishRun({ label: 'e2e console', checks, out, browser, children: [child, sim], home });
}
