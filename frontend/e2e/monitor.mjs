// Browser test of the monitor pages against `tobrin --serve` and the device
// simulator: a session's charts move with the simulated samples while the
// listener whose channel the device refuses fails with the catalogue's
// message, its record is saved through a scripted folder dialog; the read page opens a generated record (the
// sampled warning, the images of its folder), a dropped one and a wrong one.
//   node e2e/monitor.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { writeDialogScript } from './dialog_script.mjs';
import { beginRun, launchBrowser, makeChecks, openPage, startSimAndProgram, finishRun } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e monitor', out: 'e2e-monitor-artifacts', home: 'tobrin-e2e-monitor-', devsim: true });

const records = path.join(home, 'records');
execFileSync('/usr/bin/python3', [new URL('./monitor_fixtures.py', import.meta.url).pathname, records]);
const bigRecord = path.join(records, 'big', '2024-05-01_08-30-00-p424242', 'record-1714552300.json');
const dataDir = path.join(home, 'data');
const saveDir = path.join(home, 'saved');
fs.mkdirSync(dataDir);
fs.mkdirSync(saveDir);
fs.mkdirSync(path.join(home, 'tobrin'));
fs.writeFileSync(path.join(home, 'tobrin', 'config.yaml'), `version: 2\ndataPath: ${JSON.stringify(dataDir)}\n`);
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [
  { dialog: 'folder', path: saveDir },
  { dialog: 'open', path: bigRecord },
]);
const scenario = path.join(home, 'scenario.yaml');
fs.writeFileSync(scenario, [
  'devices:', '  - udid: 00008110-000A1C2E3F40801E', '    connection: USB', '    device_id: 3',
  '    values:', '      "": {DeviceName: Test iPhone, ProductVersion: "16.5", ProductType: "iPhone15,2"}',
  '    services:', '      com.apple.mobile.installation_proxy: {}',
  '      com.apple.instruments.remoteserver.DVTSecureSocketProxy:',
  '        graphics_messages: 0',
  // Fewer processors than the samples' six per-core entries: the CPU chart
  // must average over the device's count.
  '        hardware: {numberOfCpus: 2}',
  '        refused_channels: [com.apple.instruments.server.services.networking]', ''].join('\n'));
const catalogue = JSON.parse(fs.readFileSync(new URL('../../core/locales/en.json', import.meta.url), 'utf8'));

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
  await page.goto(await startUrl);
  await page.locator('[data-test=header]').waitFor({ timeout: 20000 });
  const go = (route) => page.goto(new URL(`/#${route}`, page.url()).href);

  // 1. A session: the charts draw the listeners' samples; the network
  // listener, whose channel the device refuses, fails with the catalogue's
  // message and the others go on.
  await go('/device/system-monitors/all-monitor');
  await page.locator('[data-test=monitor-page]').waitFor({ timeout: 20000 });
  const chosen = await page.locator('[data-test=monitor-charts] .el-checkbox.is-checked').allInnerTexts();
  check(JSON.stringify(chosen) === JSON.stringify(['CPU', 'Memory', 'FPS', 'Network']), `default charts (${chosen})`);
  await snap('monitor-idle');
  await page.locator('[data-test=monitor-start]').click();
  const failures = page.locator('.monitor-failure');
  await failures.first().waitFor({ timeout: 30000 });
  const texts = (await failures.allInnerTexts()).map((s) => s.trim());
  check(JSON.stringify(texts) === JSON.stringify([`Network failed to start: ${catalogue.ideviceService_fail}`]),
        `the refused listener named by its chart (${texts.join(' | ')})`);
  const points = (chart) => page.locator(`[data-chart=${chart}] .live-chart`).getAttribute('data-points').then(Number).catch(() => 0);
  await page.waitForFunction(() => ['cpu', 'mem', 'fps'].every((c) => Number(document.querySelector(`[data-chart=${c}] .live-chart`)?.getAttribute('data-points') ?? 0) >= 3),
    null, { timeout: 30000 });
  const first = await points('cpu');
  await page.waitForFunction((n) => Number(document.querySelector('[data-chart=cpu] .live-chart')?.getAttribute('data-points') ?? 0) > n, first, { timeout: 20000 });
  check(true, 'the CPU chart gains a point every second');
  const fpsText = (await page.locator('[data-chart=fps] .live-chart__values').innerText()).trim();
  check(fpsText === 'fps 59', `the FPS chart shows the device's frame rate (${fpsText})`);
  // The simulator's total load is 25-34 %, summed over the cores; the count
  // may answer after the first samples.
  const averaged = await page.waitForFunction(() => {
    const m = /^load (\d+\.\d)%$/.exec(document.querySelector('[data-chart=cpu] .live-chart__values')?.innerText.trim() ?? '');
    return m && Number(m[1]) >= 12.5 && Number(m[1]) <= 17;
  }, null, { timeout: 20000 }).then(() => true, () => false);
  const cpuText = (await page.locator('[data-chart=cpu] .live-chart__values').innerText()).trim();
  check(averaged, `the CPU chart averages over the device's processor count (${cpuText})`);
  check(await page.locator('[data-test=monitor-stop]').isVisible(), 'the session runs on with the other listeners');
  await snap('charts-moving');
  await page.locator('[data-test=monitor-stop]').click();
  await page.locator('[data-test=monitor-start]').waitFor({ timeout: 20000 });
  const save = page.locator('[data-test=monitor-save]');
  check(!(await save.isDisabled()), 'the stopped session can be saved');
  await snap('session-closed');

  // 2. Save: the scripted folder dialog, the waiting text, the success note.
  await save.click();
  await page.locator('.el-message--success').filter({ hasText: 'Monitor data saved' }).waitFor({ timeout: 20000 });
  const saved = fs.readdirSync(saveDir);
  check(saved.length === 1 && /^record-\d+\.json$/.test(saved[0]), `the record alone is saved (${saved})`);
  const savedRecord = saved.length === 1 ? JSON.parse(fs.readFileSync(path.join(saveDir, saved[0]), 'utf8')) : {};
  check(JSON.stringify(savedRecord.charts) === JSON.stringify(['cpu', 'mem', 'fps', 'net']), `the saved record names its charts (${Object.keys(savedRecord)})`);
  check(savedRecord.system?.length >= 3 && savedRecord.gpu?.length >= 3 && !savedRecord.network,
        `the record holds the samples of the listeners that ran (${savedRecord.system?.length} system, ${savedRecord.gpu?.length} gpu)`);
  await snap('saved');

  // 2b. The process monitor: the system listener alone fills a table with
  // the device's per-process values and the apps' names.
  await go('/device/system-monitors/process-monitor');
  const table = page.locator('[data-test=process-monitor-table]');
  await table.waitFor({ timeout: 20000 });
  const notesRow = table.locator('.el-table__row').filter({ hasText: 'Notes Plus' });
  await notesRow.first().waitFor({ timeout: 30000 });
  const headers = (await table.locator('thead th').allInnerTexts()).map((h) => h.trim()).filter(Boolean);
  check(headers.slice(1, 4).join(',') === 'pid,name,cpuTotalUser' && headers.includes('threadCount'),
        `the device's attributes as columns, sorted after pid and name (${headers.join(',')})`);
  check((await notesRow.first().innerText()).includes('101'), 'the app process shows with its display name and id');
  const headerHeights = await table.locator('thead th .cell').evaluateAll((cells) => cells.filter((c) => c.textContent.trim()).map((c) => c.offsetHeight));
  check(Math.max(...headerHeights) === Math.min(...headerHeights), `every column name on one line (${headerHeights})`);
  await snap('process-monitor');

  // 3. The read page: a record past the point cap, with its screenshots.
  await go('/device/system-monitors/read-monitor');
  await page.locator('[data-test=read-monitor-drop]').waitFor({ timeout: 20000 });
  await snap('read-empty');
  await page.locator('[data-test=read-monitor-open]').click();
  const sampled = page.locator('[data-test=read-monitor-sampled]');
  await sampled.waitFor({ timeout: 30000 });
  const warning = (await sampled.innerText()).trim();
  check(warning === 'Large recording — simplified view (60100 of 70100 data points)', `the sampled warning (${warning})`);
  const cards = await page.locator('[data-chart]').evaluateAll((els) => els.map((e) => e.getAttribute('data-chart')));
  check(JSON.stringify(cards) === JSON.stringify(['cpu', 'mem', 'fps']), `the record's charts (${cards})`);
  const fpsPoints = (await page.locator('[data-chart=fps]').innerText()).includes('60000 data points');
  check(fpsPoints, 'the gpu stream arrives thinned to 60,000 points');
  const images = page.locator('[data-test=screenshot-strip] img');
  await images.nth(1).waitFor({ timeout: 20000 });
  await page.waitForFunction(() => [...document.querySelectorAll('[data-test=screenshot-strip] img')].every((i) => i.complete && i.naturalWidth > 0), null, { timeout: 20000 });
  const widths = await images.evaluateAll((imgs) => imgs.map((i) => i.naturalWidth));
  check(JSON.stringify(widths) === JSON.stringify([90, 90]), `the record's screenshots load from its folder (${widths})`);
  await images.nth(1).scrollIntoViewIfNeeded();
  await snap('read-big');

  // 4. A record dropped on the page (the file manager's file URI).
  const small = path.join(records, 'small', 'record-small.json');
  const dropOn = async (file) => {
    await page.evaluate((uri) => {
      const dt = new DataTransfer();
      dt.setData('text/uri-list', uri);
      const target = document.querySelector('[data-test=read-monitor-page]');
      target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, `file://${file.split('/').map(encodeURIComponent).join('/')}`);
  };
  await dropOn(small);
  await page.locator('[data-test=read-monitor-path]').filter({ hasText: 'record-small.json' }).waitFor({ timeout: 20000 });
  check(!(await sampled.isVisible()), 'a small record shows no warning');
  check((await page.locator('[data-chart=fps]').innerText()).includes('20 data points'), 'the dropped record is shown');
  await snap('read-dropped');

  // 5. Not a record: the loader's error in the error box.
  await dropOn(path.join(records, 'list.json'));
  const box = page.locator('.tobrin-error-box');
  await box.waitFor({ state: 'visible', timeout: 20000 });
  const shown = (await box.locator('.error-box__text').innerText()).trim();
  const detail = await box.locator('pre').textContent();
  check(shown === catalogue.file_type_error && detail.includes('the top level is not an object'),
        `a file that is no record is refused (${shown} / ${detail})`);
  await snap('read-wrong');
  await box.locator('.el-message-box__btns button').click();

  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
} catch (e) {
  checks.failures++;
  console.error(`FAIL: ${e instanceof Error ? e.stack : e}`);
} finally {
  await finishRun({ label: 'e2e monitor', checks, out, browser, children: [child, sim], home });
}
