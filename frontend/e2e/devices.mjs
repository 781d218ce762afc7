// Browser test of the device list and the devices page against the real
// program in serve mode and the device simulator as its own process.
//   node e2e/devices.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
// Two scenario devices (an iPhone and an iPad): the list shows both, selecting
// one shows its information cards with the expected values, a detach removes
// it, the language switch changes the labels; a run without the usbmux socket
// shows the driver message. A screenshot per step goes to DIR.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { START_URL, VIEWPORT, beginRun, finishRun, launchBrowser, makeChecks, openPage, programEnv, stopChild, waitOutput } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e', out: 'e2e-devices', home: 'tobrin-e2e-dev-', devsim: true, options: {
  scenario: { type: 'string', default: new URL('../../services/devices/testdata/two_devices.yaml', import.meta.url).pathname },
} });
const PHONE = '00008030-001A2C3E0C41802E';

fs.mkdirSync(path.join(home, 'tobrin'), { recursive: true });
fs.mkdirSync(path.join(home, 'data'));
fs.writeFileSync(path.join(home, 'tobrin', 'config.yaml'), `version: 2\ndataPath: "${path.join(home, 'data')}"\n`);
const socket = path.join(home, 'usbmuxd.sock');
const log = fs.createWriteStream(path.join(out, 'program.log'), { flags: 'a' });

const checks = makeChecks();
const { check } = checks;

function startDevsim() {
  const child = spawn(opt.devsim, ['--socket', socket, '--scenario', opt.scenario], { stdio: ['pipe', 'pipe', 'pipe'] });
  child.stderr.pipe(log);
  return { child, ready: waitOutput(child, /listening on/, 'tobrin-devsim', log) };
}

function startProgram(usbmuxSocket) {
  const env = programEnv(home, { TOBRIN_USBMUXD_SOCKET: usbmuxSocket });
  const child = spawn(opt.binary, ['--serve'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.pipe(log);
  return { child, url: waitOutput(child, START_URL, 'tobrin', log) };
}

const devsim = startDevsim();
let program;
let browser;
try {
  await devsim.ready;
  program = startProgram(socket);
  const url = await program.url;
  browser = await launchBrowser(opt.chromium);
  const { context, page, pageErrors, snap } = await openPage(browser, out, 400);
  const select = page.locator('[data-test=device-select] .el-select');
  const card = (k) => page.locator(`[data-test=card-${k}]`);
  const rowValue = (k, label) =>
    card(k).locator('.row', { has: page.locator('.row__label', { hasText: new RegExp(`^${label}$`) }) }).locator('.row__value');

  // 1. The list: the first USB device is selected automatically; both are offered.
  await page.goto(url);
  await page.locator('[data-test=devices-page] .el-tabs').waitFor({ timeout: 20000 });
  await select.click();
  const options = page.locator('.device-select__popper .el-select-dropdown__item');
  await options.nth(1).waitFor({ timeout: 10000 });
  const names = await options.allInnerTexts();
  check(names.length === 2 && names[0].includes("Lena's iPhone") && names[1].includes('Studio iPad'), `the list shows both devices (${names.join(' | ')})`);
  await snap('device-list');

  // 2. Select the iPad and open its information tab.
  await options.filter({ hasText: 'Studio iPad' }).click();
  await page.locator('[data-test=device-select] .el-select__selected-item', { hasText: 'Studio iPad' }).first().waitFor({ timeout: 10000 });
  await page.getByRole('tab', { name: 'Device Information' }).click();
  await card('device').waitFor({ timeout: 20000 });
  check((await rowValue('device', 'Device Model').innerText()).trim() === 'iPad Air (5th generation)', 'iPad: model from the model table');
  check((await rowValue('hardware', 'Memory \\(RAM\\)').innerText()).trim() === '8GB', 'iPad: RAM');
  check((await rowValue('disk', 'Total Disk Capacity').innerText()).startsWith('256GB'), 'iPad: nominal disk capacity');
  check((await rowValue('battery', 'Battery Life').innerText()).trim() === '97%', 'iPad: battery life');
  check((await card('battery').innerText()).includes('Charger Voltage') === false, 'iPad: no charger rows without external power');
  check((await rowValue('hardware', 'Display Serial Number').innerText()).includes('LG Display'), 'iPad: display vendor note');
  check((await page.locator('[data-test^=card-]').count()) >= 6, 'iPad: the cards are shown');
  await snap('ipad-information');

  // 3. The iPhone: SIM, IMEI grouping, sales region, battery danger tone absent at 80.
  await select.click();
  await options.filter({ hasText: "Lena's iPhone" }).click();
  await rowValue('device', 'Device Name').filter({ hasText: "Lena's iPhone" }).waitFor({ timeout: 20000 });
  check((await rowValue('device', 'Device Model').innerText()).trim() === 'iPhone 11', 'iPhone: model name');
  check((await rowValue('sim', 'IMEI').first().innerText()).trim() === '35 678910 445521 9', 'iPhone: IMEI in groups');
  check((await rowValue('sim', 'Carrier').first().innerText()).trim() === 'T-Mobile', 'iPhone: carrier');
  check((await rowValue('sales', 'Sales Region').innerText()).trim() === 'LL/A — USA', 'iPhone: sales region');
  check((await rowValue('battery', 'Battery Serial Number').innerText()).includes('Sunwoda'), 'iPhone: battery vendor note');
  check((await rowValue('disk', 'Used Capacity').innerText()).trim() === '45.60GB', 'iPhone: used capacity');
  await snap('iphone-information');

  // 4. Copy on click: the value goes to WriteClipboard (serve mode without a
  // display has no clipboard, so the call's own outcome is not checked).
  const copied = page.waitForRequest((r) => r.url().endsWith('/api/call/12'), { timeout: 10000 });
  await rowValue('device', 'Serial Number').click();
  const req = await copied.catch(() => null);
  check(req !== null && req.postData() === '["F17ZK2Q1N72J"]', `clicking a value copies it (${req?.postData()})`);

  // 5. Language switch changes the labels.
  await page.locator('[data-test=language]').click();
  await page.locator('.el-dropdown-menu [data-test=language-zh]').click();
  await card('device').locator('.card__title', { hasText: '设备信息' }).waitFor({ timeout: 10000 });
  check((await card('battery').innerText()).includes('电池寿命'), 'labels switch to Chinese');
  await snap('chinese-labels');
  await page.locator('[data-test=language]').click();
  await page.locator('.el-dropdown-menu [data-test=language-en]').click();
  await card('device').locator('.card__title', { hasText: 'Device Information' }).waitFor({ timeout: 10000 });

  // 6. Detach the selected iPhone: it leaves the list, the iPad is selected.
  devsim.child.stdin.write(`detach ${PHONE}\n`);
  await page.locator('[data-test=device-select] .el-select__selected-item', { hasText: 'Studio iPad' }).first().waitFor({ timeout: 15000 });
  await select.click();
  await page.waitForTimeout(800);
  const after = await options.allInnerTexts();
  check(after.length === 1 && after[0].includes('Studio iPad'), `a detach removes the device (${after.join(' | ')})`);
  await snap('after-detach');
  await page.keyboard.press('Escape');
  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
  await context.close();

  // 7. Without the usbmux socket: the driver message.
  await stopChild(program.child);
  program = startProgram(path.join(home, 'missing.sock'));
  const url2 = await program.url;
  const page2 = await browser.newPage(VIEWPORT);
  await page2.goto(url2);
  const msg = page2.locator('.el-message', { hasText: 'The installation of Apple driver failed' });
  await msg.first().waitFor({ timeout: 20000 }).then(
    () => check(true, 'without the socket the driver message is shown'),
    () => check(false, 'without the socket the driver message is shown'),
  );
  check((await page2.locator('[data-test=empty-state]').count()) === 1, 'without devices the empty state is shown');
  await snap('no-usbmux', page2);
} catch (e) {
  checks.failures++;
  console.error(`FAIL: ${e instanceof Error ? e.stack : e}`);
} finally {
  await finishRun({ label: 'e2e devices', checks, out, browser, children: [program?.child, devsim.child], home });
}
