// Browser test of the device tool pages against `tobrin --serve` and the
// device simulator (`tobrin-devsim`): user files, system files, crash logs
// (also in both window sizes and both languages), screenshots (a second
// series, a picture outside the folder), the device
// tools and the location dialog.
//   node e2e/tools.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
// Screenshots per step under DIR. Exit status 0 = pass.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { writeDialogScript } from './dialog_script.mjs';
import { LAYOUTS, START_URL, apiOf, beginRun, launchBrowser, makeChecks, openPage, programEnv, setLanguage, waitOutput, finishRun } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e tools', out: 'e2e-tools-artifacts', home: 'tobrin-e2e-tools-', devsim: true });

const UDID = '00008110-000A1C2E3F40801E';
const files = path.join(home, 'files');
const dataDir = path.join(home, 'data');
execFileSync('/usr/bin/python3', [new URL('./tools_fixtures.py', import.meta.url).pathname, files, dataDir]);
fs.mkdirSync(path.join(home, 'tobrin'));
fs.writeFileSync(path.join(home, 'tobrin', 'config.yaml'), `version: 2\ndataPath: ${JSON.stringify(dataDir)}\n`);
const savedFiles = path.join(home, 'saved files');
const savedCrashes = path.join(home, 'saved crashes');
const savedLinks = path.join(home, 'saved links');
fs.mkdirSync(savedFiles);
fs.mkdirSync(savedCrashes);
fs.mkdirSync(savedLinks);
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [
  { dialog: 'folder', path: savedLinks },
  { dialog: 'folder', path: savedLinks },
  { dialog: 'open-multiple', paths: [path.join(files, 'import', 'notes.txt')] },
  { dialog: 'folder', path: savedFiles },
  { dialog: 'folder', path: savedCrashes },
]);

const checks = makeChecks();
const { check } = checks;
const backendCatalogue = (lang) =>
  JSON.parse(fs.readFileSync(new URL(`../../i18n/locales/${lang}.json`, import.meta.url), 'utf8'));

const log = fs.createWriteStream(path.join(out, 'program.log'), { flags: 'a' });
const socket = path.join(home, 'usbmuxd.sock');
const sim = spawn(opt.devsim, ['--socket', socket, '--scenario', path.join(files, 'scenario.yaml')], {
  stdio: ['ignore', 'pipe', 'pipe'],
});
sim.stdout.pipe(log);
sim.stderr.pipe(log);
for (let i = 0; i < 100 && !fs.existsSync(socket); i++) await new Promise((r) => setTimeout(r, 100));

const env = programEnv(home, {
  TOBRIN_DIALOG_SCRIPT: dialogScript,
  TOBRIN_USBMUXD_SOCKET: socket,
  TOBRIN_PAIR_RECORD_DIR: path.join(home, 'records'),
});
const child = spawn(opt.binary, ['--serve'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
child.stderr.pipe(log);
const startUrl = waitOutput(child, START_URL, 'start URL of the program', log);

let browser;
try {
  browser = await launchBrowser(opt.chromium);
  const { page, pageErrors, snap } = await openPage(browser, out, 350);
  const go = (route) => page.goto(new URL(`/#${route}`, page.url()).href);
  const names = () => page.locator('[data-test=files-name]').allInnerTexts();
  const confirmBox = () => page.locator('.el-message-box').getByRole('button', { name: 'Confirm' }).click();
  const errorBox = page.locator('.tobrin-error-box');
  // The arguments of the next call of bound method `id`, as the page sent them.
  const nextCall = (id) => page.waitForRequest((r) => r.url().endsWith(`/api/call/${id}`), { timeout: 15000 });

  await page.goto(await startUrl);
  await page.locator('[data-test=header]').waitFor({ timeout: 20000 });
  await page.locator('[data-test=devices-page] .el-tabs').waitFor({ timeout: 20000 });

  // 1. User files: the root lists folders first; a folder opens; new folder,
  // import, save, delete and clearing empty folders.
  await go('/device/file-admins/user-file');
  const table = page.locator('[data-test=user-files] [data-test=files-table]');
  await table.getByText('Downloads', { exact: true }).waitFor({ timeout: 20000 });
  const rootNames = await names();
  check(JSON.stringify(rootNames.slice(0, 3)) === JSON.stringify(['Books', 'DCIM', 'Downloads']) && !rootNames.includes('.'),
        `root folders listed in order (${rootNames})`);
  await snap('user-files-root');

  // Saving the link Photos -> DCIM copies the folder; a folder whose link
  // leads back into it is refused with the catalogue's message.
  const saveRow = async (name) => {
    await table.locator('tr', { hasText: name }).locator('.el-checkbox').click();
    await page.locator('[data-test=files-save]').click();
  };
  const savedMessage = page.locator('.el-message--success', { hasText: 'Saved' });
  await saveRow('Photos');
  await savedMessage.waitFor({ timeout: 15000 });
  const savedThroughLink = path.join(savedLinks, 'Photos', 'IMG_0001.JPG');
  check(fs.existsSync(savedThroughLink) && fs.readFileSync(savedThroughLink, 'utf8') === 'jpeg bytes',
        'saving a link to a folder copies that folder');
  await savedMessage.waitFor({ state: 'detached', timeout: 10000 });
  await saveRow('Loop');
  await errorBox.waitFor({ state: 'visible', timeout: 15000 });
  const loopText = (await errorBox.locator('.error-box__text').innerText()).trim();
  check(loopText === backendCatalogue('en').files_link_loop, `a folder whose link loops shows the catalogue's message (${loopText})`);
  await snap('user-files-link-loop');
  await errorBox.locator('.el-message-box__btns button').click();
  await table.locator('tr', { hasText: 'Loop' }).locator('.el-checkbox').click();

  await table.getByText('Downloads', { exact: true }).click();
  await table.getByText('readme.txt').waitFor({ timeout: 10000 });
  check((await page.locator('[data-test=files-path]').innerText()) === './Downloads', 'entering a folder lists it');
  check(JSON.stringify(await names()) === JSON.stringify(['Empty', 'readme.txt']), `folder first, then the file (${await names()})`);

  await page.locator('[data-test=files-new-folder]').click();
  const prompt = page.locator('.el-message-box');
  await prompt.locator('input').fill('bad/name');
  await prompt.getByRole('button', { name: 'Confirm' }).click();
  await prompt.getByText('A name cannot contain').waitFor({ timeout: 5000 });
  check(true, 'a folder name with a slash is refused on the page');
  await prompt.locator('input').fill('Reports');
  await prompt.getByRole('button', { name: 'Confirm' }).click();
  await page.locator('.el-message--success', { hasText: 'The folder was created' }).waitFor({ timeout: 10000 });
  await table.getByText('Reports', { exact: true }).waitFor({ timeout: 10000 });
  check(true, 'a new folder is created and listed');

  await page.locator('[data-test=files-import]').click();
  await page.locator('.el-message--success', { hasText: 'The files were imported' }).waitFor({ timeout: 15000 });
  await table.getByText('notes.txt').waitFor({ timeout: 10000 });
  check(true, 'an imported PC file appears in the folder');
  await snap('user-files-imported');

  await table.locator('tr', { hasText: 'readme.txt' }).locator('.el-checkbox').click();
  await page.locator('[data-test=files-save]').click();
  await page.locator('.el-message--success', { hasText: 'Saved' }).waitFor({ timeout: 15000 });
  const saved = path.join(savedFiles, 'readme.txt');
  check(fs.existsSync(saved) && fs.readFileSync(saved, 'utf8') === 'hello from the device', 'save copies the device file to the chosen folder');

  // The listing after the save starts without a selection.
  await table.locator('tr', { hasText: 'readme.txt' }).locator('.el-checkbox').click();
  await page.locator('[data-test=files-delete]').click();
  await confirmBox();
  await table.getByText('readme.txt').waitFor({ state: 'detached', timeout: 10000 });
  check(true, 'delete removes the selected file');
  await page.locator('[data-test=files-clear]').click();
  await confirmBox();
  await table.getByText('Empty', { exact: true }).waitFor({ state: 'detached', timeout: 10000 });
  check(JSON.stringify(await names()) === JSON.stringify(['notes.txt']), `clearing removes the empty folders only (${await names()})`);
  await snap('user-files-cleared');

  // 2. System files: read-only; the device refuses the instruments channel
  // the listing needs.
  await go('/device/file-admins/system-file');
  await page.locator('[data-test=system-files]').waitFor({ timeout: 10000 });
  await errorBox.waitFor({ state: 'visible', timeout: 20000 });
  const listingFailure = (await errorBox.locator('.error-box__text').innerText()).trim();
  check(true, 'the system-file listing reports the refused instruments channel');
  await errorBox.locator('.el-message-box__btns button').click();
  const systemEmpty = (await page.locator('[data-test=system-files] .el-table__empty-text').innerText()).trim();
  check(systemEmpty === `This folder could not be listed: ${listingFailure}`, `the empty table says the listing failed (${systemEmpty})`);
  const locked = await page.locator('[data-test=system-files] [data-test=files-locked] button').evaluateAll((bs) => bs.map((b) => b.disabled));
  check(locked.length === 3 && locked.every(Boolean), `new folder, import and delete are disabled (${locked})`);
  check((await page.locator('[data-test=system-files-note]').innerText()).includes('browsed but not changed'), 'the page says why nothing can be written');
  await page.locator('[data-test=system-files] [data-test=files-locked]').hover();
  await page.locator('.el-popper', { hasText: 'System files are read-only' }).waitFor({ timeout: 5000 });
  check(true, 'the disabled actions say the files are read-only');
  await snap('system-files');

  // 3. Crash logs: markers and absolute links hidden; each report's process,
  // kind and date; a click reads it, wrapped; save, delete.
  await go('/device/crash-log');
  const crashes = page.locator('[data-test=crash-log] [data-test=files-table]');
  await crashes.getByText('./system.log').waitFor({ timeout: 20000 });
  const crashNames = await names();
  check(crashNames[0] === './Retired' && crashNames.includes('./Chatter-2026-12-30.ips') && crashNames.includes('./system.log') &&
        !crashNames.some((n) => n.endsWith('.synced') || n === './abs.ips'),
        `reports listed, folder first, without the marker and the absolute link (${crashNames})`);
  const search = page.locator('input[data-test=crash-search], [data-test=crash-search] input').first();
  await search.fill('SYSTEM.L');
  await page.waitForTimeout(200);
  check(JSON.stringify(await names()) === JSON.stringify(['./system.log']), `the search ignores case (${await names()})`);
  await search.fill('');
  const crashRow = (name) => crashes.locator('tbody tr').filter({ has: page.locator('[data-test=files-name]', { hasText: new RegExp(`^${name.replace(/\./g, '\\.')}$`) }) });
  const columnsOf = async (name) =>
    Promise.all(['crash-process', 'crash-type', 'crash-date'].map((t) => crashRow(name).locator(`[data-test=${t}]`).innerText().then((x) => x.trim())));
  // The page shows times in the computer's zone, as the browser here does.
  const local = (utcMs) => {
    const d = new Date(utcMs);
    const p = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
  };
  const crashed = await columnsOf('./Chatter-2026-12-30.ips');
  check(JSON.stringify(crashed) === JSON.stringify(['Chatter', 'Crash', local(Date.UTC(2026, 11, 30, 9, 15))]),
        `a report's process, kind and date from its header (${crashed})`);
  const logColumns = await columnsOf('./system.log');
  check(JSON.stringify(logColumns) === JSON.stringify(['', 'Log', '']), `a log's kind from its name (${logColumns})`);
  await snap('crash-list');
  // A tick is a selection, not a read.
  await crashRow('./system.log').locator('.el-checkbox').click();
  await page.waitForTimeout(300);
  const reader = page.locator('[data-test=crash-text]');
  check(!(await reader.isVisible()), 'ticking a report does not open it');
  await crashRow('./system.log').locator('.el-checkbox').click();
  await crashRow('./Chatter-2026-12-30.ips').locator('[data-test=crash-type]').click();
  await reader.waitFor({ state: 'visible', timeout: 15000 });
  const reportText = await reader.innerText();
  check(reportText.startsWith('Incident Identifier: INC-1') && reportText.includes('Process:             Chatter [77]') &&
        reportText.includes('Exception Type:  EXC_CRASH (SIGABRT)') && !reportText.includes('"procName"'),
        `a single click reads a JSON report as crash-log text (${reportText.slice(0, 80)})`);
  check((await page.locator('.el-drawer__title, .el-drawer__header').first().innerText()).includes('Chatter-2026-12-30.ips'),
        'the reader is titled with the file name');
  // The report's longest line wraps inside the panel.
  const wrapOf = () => reader.evaluate((pre) => {
    const box = pre.closest('.el-drawer__body') ?? pre;
    return { fits: pre.scrollWidth <= pre.clientWidth + 1 && box.scrollWidth <= box.clientWidth + 1, long: pre.textContent.includes('unexpected-state/'.repeat(40)) };
  });
  const wrapped = await wrapOf();
  check(wrapped.fits && wrapped.long, `the report text wraps instead of running off the right (${JSON.stringify(wrapped)})`);
  await snap('crash-reader');
  await page.keyboard.press('Escape');
  await reader.waitFor({ state: 'hidden', timeout: 5000 });
  await crashRow('./system.log').locator('[data-test=files-name]').click();
  await reader.filter({ hasText: 'log line one' }).waitFor({ state: 'visible', timeout: 15000 });
  check((await reader.innerText()).trim() === 'log line one', 'a log file reads as stored');
  await page.keyboard.press('Escape');
  await reader.waitFor({ state: 'hidden', timeout: 5000 });

  // The list and the reader in every window size and language.
  const CRASH_TEXTS = {
    'en-US': { headers: ['Path', 'Process', 'Type', 'Date', 'Modified', 'Size'], crash: 'Crash', jetsam: 'Diagnostic report (298)' },
    'zh-CN': { headers: ['路径', '进程', '类型', '日期', '修改时间', '大小'], crash: '崩溃', jetsam: '诊断报告（298）' },
  };
  for (const layout of LAYOUTS) {
    const text = CRASH_TEXTS[layout.lang];
    await page.setViewportSize(layout.size);
    await setLanguage(page, layout.lang);
    await go('/device/crash-log');
    await crashes.getByText('./system.log').waitFor({ timeout: 20000 });
    const headers = (await crashes.locator('thead th').allInnerTexts()).map((h) => h.trim()).filter(Boolean);
    check(JSON.stringify(headers) === JSON.stringify(text.headers), `${layout.name}: the crash list's columns (${headers})`);
    const fit = await crashes.evaluate((t) => {
      const wrap = t.querySelector('.el-table__body-wrapper .el-scrollbar__wrap');
      const heights = (sel) => [...new Set([...t.querySelectorAll(sel)].filter((c) => c.textContent.trim()).map((c) => c.offsetHeight))];
      return { cut: wrap.scrollWidth > wrap.clientWidth + 1, titles: heights('thead th .cell'), cells: heights('tbody td .cell') };
    });
    check(!fit.cut && fit.titles.length === 1 && fit.cells.length === 1,
          `${layout.name}: every column shows whole, titles and cells on one line (${JSON.stringify(fit)})`);
    check((await columnsOf('./Chatter-2026-12-30.ips'))[1] === text.crash, `${layout.name}: the report's kind in the interface language`);
    await crashRow('./Retired').locator('[data-test=files-name]').click();
    await crashes.getByText('./Retired/JetsamEvent-2026-12-29.ips').waitFor({ timeout: 15000 });
    const jetsam = await columnsOf('./Retired/JetsamEvent-2026-12-29.ips');
    check(JSON.stringify(jetsam) === JSON.stringify(['', text.jetsam, local(Date.UTC(2026, 11, 29, 7, 0))]),
          `${layout.name}: a diagnostic report without a process, with its kind and date (${jetsam})`);
    await snap(`crash-retired-${layout.name}`);
    await page.locator('[data-test=crash-log] [data-test=files-back]').click();
    await crashRow('./Chatter-2026-12-30.ips').locator('[data-test=files-name]').click();
    await reader.waitFor({ state: 'visible', timeout: 15000 });
    const w = await wrapOf();
    check(w.fits && w.long, `${layout.name}: the report text wraps (${JSON.stringify(w)})`);
    await snap(`crash-reader-${layout.name}`);
    await page.keyboard.press('Escape');
    await reader.waitFor({ state: 'hidden', timeout: 5000 });
  }
  await page.setViewportSize(LAYOUTS[0].size);
  await setLanguage(page, 'en-US');
  await go('/device/crash-log');
  await crashes.getByText('./system.log').waitFor({ timeout: 20000 });

  await crashes.locator('tr', { hasText: './system.log' }).locator('.el-checkbox').click();
  await crashes.locator('tr', { hasText: './Chatter-2026-12-30.ips' }).locator('.el-checkbox').click();
  await page.locator('[data-test=crash-log] [data-test=files-save]').click();
  await page.locator('.el-message--success', { hasText: 'Saved' }).waitFor({ timeout: 15000 });
  check(fs.readFileSync(path.join(savedCrashes, 'system.log'), 'utf8') === 'log line one' &&
        fs.existsSync(path.join(savedCrashes, 'Chatter-2026-12-30.ips')), 'save copies the selected reports');
  await page.locator('[data-test=crash-log] [data-test=files-delete]').click();
  await confirmBox();
  await page.locator('.el-message--success', { hasText: '2 item(s) deleted' }).waitFor({ timeout: 10000 });
  await crashes.getByText('./system.log').waitFor({ state: 'detached', timeout: 10000 });
  check(true, 'delete reports the count and the list loses the reports');
  await snap('crash-deleted');

  // 4. Screenshots: the three saved pictures, newest first; rename and delete.
  await go('/device/screenshot');
  const cards = page.locator('[data-test=shot-card]');
  await cards.nth(2).waitFor({ timeout: 15000 });
  const shotNames = await page.locator('[data-test=shot-name]').allInnerTexts();
  check(JSON.stringify(shotNames) === JSON.stringify(['2026-12-30 12:00:02', '2026-12-30 12:00:01', '2026-12-30 12:00:00']),
        `pictures newest first with their time (${shotNames})`);
  await page
    .waitForFunction(() => [...document.querySelectorAll('[data-test=shot-img]')].every((i) => i.complete), null, { timeout: 15000 })
    .catch(() => undefined);
  const widths = await page.locator('[data-test=shot-img]').evaluateAll((imgs) => imgs.map((i) => i.naturalWidth));
  check(widths.every((w) => w === 40), `pictures load through the local-file handler (${widths})`);
  await snap('screenshots');
  await cards.nth(0).locator('[data-test=shot-rename]').click();
  await prompt.locator('input').fill('  holiday');
  await prompt.getByRole('button', { name: 'Confirm' }).click();
  await page.locator('[data-test=shot-name]', { hasText: 'holiday.png' }).waitFor({ timeout: 10000 });
  const shotDir = path.join(dataDir, 'screenshots', UDID);
  check(fs.existsSync(path.join(shotDir, 'holiday.png')), 'rename keeps the extension and trims the name');
  await cards.filter({ hasText: '12:00:01' }).locator('[data-test=shot-rename]').click();
  await prompt.locator('input').fill('holiday');
  await prompt.getByRole('button', { name: 'Confirm' }).click();
  await errorBox.waitFor({ state: 'visible', timeout: 10000 });
  check((await errorBox.innerText()).toLowerCase().includes('exist'), 'renaming to a taken name is refused');
  await errorBox.locator('.el-message-box__btns button').click();
  await cards.filter({ hasText: '12:00:00' }).locator('[data-test=shot-delete]').click();
  await confirmBox();
  await cards.nth(1).waitFor({ timeout: 10000 });
  await page.waitForFunction(() => document.querySelectorAll('[data-test=shot-card]').length === 2, null, { timeout: 10000 });
  check(!fs.existsSync(path.join(shotDir, '20261230120000.000000000.png')), 'delete removes the picture file');
  await snap('screenshots-renamed-deleted');

  // 4b. A series goes on after the page is left; started again on the page,
  // another one is refused with the catalogue's message. A picture that
  // lives outside the folder (a link to it) is neither deleted nor renamed.
  const catalogue = backendCatalogue('en');
  const errorText = async () => (await errorBox.locator('.error-box__text').innerText()).trim();
  const closeError = async () => {
    await errorBox.locator('.el-message-box__btns button').click();
    await errorBox.waitFor({ state: 'hidden' });
  };
  await page.locator('[data-test=shot-count] input').fill('2');
  await page.locator('[data-test=shot-delay] input').fill('600000');
  await page.locator('[data-test=shot-delay] input').press('Tab');
  await page.locator('[data-test=shot-start]').click();
  await page.locator('[data-test=shot-taken]', { hasText: '1 picture(s) taken' }).waitFor({ timeout: 20000 });
  const linked = path.join(shotDir, 'linked.png');
  const outside = path.join(files, 'outside.png');
  fs.symlinkSync(outside, linked);
  await go('/device/crash-log');
  await crashes.waitFor({ timeout: 20000 });
  await go('/device/screenshot');
  const linkedCard = cards.filter({ hasText: 'linked.png' });
  await linkedCard.waitFor({ timeout: 15000 });
  await page.locator('[data-test=shot-start]').click();
  await errorBox.waitFor({ state: 'visible', timeout: 15000 });
  check((await errorText()) === catalogue.screenshot_series_running,
        `a second series while one runs shows the catalogue's message (${await errorText()})`);
  await snap('screenshot-series-busy');
  await closeError();
  const closed = await apiOf(page)(29, []);
  check(closed.Status === 0, 'the running series is stopped');

  await linkedCard.locator('[data-test=shot-delete]').click();
  await confirmBox();
  await errorBox.waitFor({ state: 'visible', timeout: 10000 });
  check((await errorText()) === catalogue.screenshot_outside_folder,
        `deleting a picture outside the folder shows the catalogue's message (${await errorText()})`);
  await snap('screenshot-outside-refused');
  await closeError();
  await linkedCard.locator('[data-test=shot-rename]').click();
  await prompt.locator('input').fill('moved');
  await prompt.getByRole('button', { name: 'Confirm' }).click();
  await errorBox.waitFor({ state: 'visible', timeout: 10000 });
  check((await errorText()) === catalogue.screenshot_outside_folder,
        `renaming a picture outside the folder shows the catalogue's message (${await errorText()})`);
  await closeError();
  check(fs.lstatSync(linked).isSymbolicLink() && fs.existsSync(outside) && !fs.existsSync(path.join(shotDir, 'moved.png')),
        'the link and the picture it names are left as they were');

  // 5. Device tools: the Wi-Fi switch (USB), rename, the location dialog.
  await go('/device/devices');
  await page.locator('[data-test=device-tools]').waitFor({ timeout: 15000 });
  const wifi = page.locator('[data-test=wifi-switch]');
  check(!(await wifi.getAttribute('class')).includes('is-checked'), 'the Wi-Fi switch shows the stored setting (off)');
  await wifi.click();
  await confirmBox();
  await page.locator('[data-test=wifi-switch].is-checked').waitFor({ timeout: 10000 });
  check(true, 'switching Wi-Fi on reads the new setting back');
  await page.locator('.el-message--success', { hasText: 'Wi-Fi connection turned on' }).waitFor({ timeout: 10000 });
  check(true, 'switching Wi-Fi says it worked');
  await page.locator('[data-test=tool-rename]').click();
  await prompt.locator('input').fill('   ');
  await prompt.getByRole('button', { name: 'Confirm' }).click();
  await prompt.getByText('Please enter a device name').waitFor({ timeout: 5000 });
  check(true, 'an empty device name is refused on the page');
  await prompt.locator('input').fill('  Renamed Phone ');
  await prompt.getByRole('button', { name: 'Confirm' }).click();
  await page.locator('[data-test=device-select]', { hasText: 'Renamed Phone' }).waitFor({ timeout: 15000 });
  check(true, 'the renamed device shows its new name');
  await page.locator('.el-message--success', { hasText: 'Device renamed to Renamed Phone' }).waitFor({ timeout: 10000 });
  check(true, 'renaming says it worked');
  await snap('device-tools');

  await page.locator('[data-test=tool-location]').click();
  const dialog = page.locator('.location-dialog');
  await dialog.waitFor({ state: 'visible', timeout: 5000 });
  const box = await dialog.boundingBox();
  check(Math.round(box.width) === 400, `the location dialog is 400 px wide (${box.width})`);
  const field = (name) => dialog.locator(`input[data-test=location-${name}], [data-test=location-${name}] input`).first();
  await field('lon').fill('200');
  await dialog.getByText('Longitude must be between -180 and 180').waitFor({ timeout: 5000 });
  await field('lon').fill('116.4');
  await field('lat').fill('39.9');
  await dialog.getByText('Amap/Tencent').click();
  const sent = nextCall(31);
  await dialog.locator('[data-test=location-confirm]').click();
  const args = JSON.parse((await sent).postData());
  check(Math.abs(Number(args[0]) - 39.898598) < 1e-5 && Math.abs(Number(args[1]) - 116.393759) < 1e-5,
        `gcj02 input arrives converted (${args})`);
  await dialog.waitFor({ state: 'hidden', timeout: 10000 });
  check(true, 'the dialog closes after the device took the position');
  await page.locator('.el-message--success', { hasText: 'Virtual location set' }).waitFor({ timeout: 10000 });
  check(true, 'setting the location says it worked');
  await snap('location-set');

  // It reopens at the position it gave the device, in the datum it was typed in.
  await page.locator('[data-test=tool-location]').click();
  await dialog.waitFor({ state: 'visible', timeout: 5000 });
  const reopened = [await field('lon').inputValue(), await field('lat').inputValue(),
    await dialog.locator('[data-test=location-source] .is-checked input').getAttribute('value')];
  check(JSON.stringify(reopened) === '["116.4","39.9","gcj02"]', `the dialog reopens at the last position (${reopened})`);
  await snap('location-reopened');
  await dialog.locator('.el-dialog__headerbtn').click();
  await dialog.waitFor({ state: 'hidden', timeout: 5000 });

  // No map service key is configured: the address lookup sends no request
  // and the error names the setting.
  await page.locator('[data-test=tool-location]').click();
  await dialog.waitFor({ state: 'visible', timeout: 5000 });
  await field('address').fill('Beijing');
  await dialog.locator('[data-test=location-address-confirm]').click();
  await errorBox.waitFor({ state: 'visible', timeout: 15000 });
  const keyMessage = backendCatalogue('en').geocode_key_missing;
  check((await errorBox.locator('.error-box__text').innerText()).trim() === keyMessage,
        `an address lookup without a map key shows the catalogue's message (${keyMessage})`);
  await snap('location-address-no-key');
  await errorBox.locator('.el-message-box__btns button').click();
  await errorBox.waitFor({ state: 'hidden' });
  check(await dialog.isVisible(), 'the location dialog stays open after the refused lookup');
  await dialog.locator('.el-dialog__headerbtn').click();
  await dialog.waitFor({ state: 'hidden', timeout: 5000 });

  // Below iOS 17 too the simulation can be stopped (through the service that set it).
  await page.locator('[data-test=tool-location]').click();
  await dialog.waitFor({ state: 'visible', timeout: 5000 });
  const stopButton = dialog.locator('[data-test=location-stop]');
  check(await stopButton.isVisible(), 'the stop button shows for an iOS 16 device');
  const stopped = page.waitForResponse((r) => r.url().endsWith('/api/call/33'), { timeout: 15000 });
  await stopButton.click();
  const stopResult = await (await stopped).json();
  check(stopResult.Status === 0, `the stop succeeds (${JSON.stringify(stopResult)})`);
  await page.locator('.el-message--success', { hasText: 'The virtual location is disabled successfully~' }).waitFor({ timeout: 10000 });
  check(await dialog.isVisible(), 'the dialog stays open after the stop');
  await snap('location-stopped');

  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
} catch (e) {
  checks.failures++;
  console.error(`FAIL: ${e instanceof Error ? e.stack : e}`);
  try {
    const pages = browser?.contexts()[0]?.pages() ?? [];
    if (pages[0]) await pages[0].screenshot({ path: path.join(out, 'failure.png') });
  } catch {
    // no page to capture
  }
} finally {
  await finishRun({ label: 'e2e tools', checks, out, browser, children: [child, sim], home });
}
