// Browser test of the device list and the devices page against the real
// program in serve mode and the device simulator as its own process.
//   node e2e/devices.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
// Two scenario devices (an iPhone and an iPad): the list shows both, selecting
// one shows its information cards with the expected values, a detach removes
// it, the language switch changes the labels; a run without the usbmux socket
// shows the driver message. Then seven devices (one that never answers, one
// locked, one untrusted, one on Wi-Fi) in three windows of one program: the
// selector shows each device's state in natural order and filters as one
// types, at 1280x800 and 1920x1080 in both languages; the automatic pick
// takes a ready device and never the user's choice of another window; every
// window follows the selection; a window that missed a change has its device
// action refused. A screenshot per step goes to DIR.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { START_URL, VIEWPORT, beginRun, finishRun, launchBrowser, makeChecks, openPage, programEnv, stopChild, waitOutput } from './harness.mjs';

const testdata = (name) => new URL(`../../services/devices/testdata/${name}`, import.meta.url).pathname;
const { opt, home, out } = beginRun({ label: 'e2e', out: 'e2e-devices', home: 'tobrin-e2e-dev-', devsim: true, options: {
  scenario: { type: 'string', default: testdata('two_devices.yaml') },
} });
const PHONE = '00008030-001A2C3E0C41802E';

fs.mkdirSync(path.join(home, 'tobrin'), { recursive: true });
fs.mkdirSync(path.join(home, 'data'));
fs.writeFileSync(path.join(home, 'tobrin', 'config.yaml'), `version: 2\ndataPath: "${path.join(home, 'data')}"\n`);
const socket = path.join(home, 'usbmuxd.sock');
const log = fs.createWriteStream(path.join(out, 'program.log'), { flags: 'a' });

const checks = makeChecks();
const { check } = checks;

function startDevsim(scenario = opt.scenario, at = socket) {
  const child = spawn(opt.devsim, ['--socket', at, '--scenario', scenario], { stdio: ['pipe', 'pipe', 'pipe'] });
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
let mixedSim;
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
  await page2.close();
  await stopChild(program.child);

  // 8. Seven devices in three windows of one program.
  const mixedSocket = path.join(home, 'usbmuxd-mixed.sock');
  mixedSim = startDevsim(testdata('mixed_devices.yaml'), mixedSocket);
  await mixedSim.ready;
  program = startProgram(mixedSocket);
  const url3 = await program.url;
  const windows = await browser.newContext(VIEWPORT);
  const errors = [];
  const openWindow = async (prepare) => {
    const w = await windows.newPage();
    w.on('pageerror', (e) => errors.push(String(e)));
    await prepare?.(w);
    await w.goto(url3);
    return w;
  };
  const shows = (w, name) =>
    w.locator('[data-test=device-select] .el-select__selected-item', { hasText: name }).first().waitFor({ timeout: 20000 });
  const showsNow = async (w, name) =>
    (await w.locator('[data-test=device-select] .el-select__selected-item').allInnerTexts()).join('').includes(name);
  const pick = async (w, name) => {
    await w.locator('[data-test=device-select] .el-select').click();
    await w.locator('.device-select__popper .el-select-dropdown__item', { hasText: name }).first().click();
    await shows(w, name);
  };
  const listed = (w) => w.locator('.device-select__popper .el-select-dropdown__item:visible');

  // 8a. The first window picks the first ready USB device, not the stuck one listed before it.
  const w1 = await openWindow();
  await shows(w1, "Lena's iPhone");
  check(true, 'the automatic pick takes the first ready device');
  await w1.locator('[data-test=device-select] .el-select').click();
  await listed(w1).nth(6).waitFor({ timeout: 15000 });
  const rows = await listed(w1).allInnerTexts();
  const flat = rows.map((r) => r.replace(/\s+/g, ' ').trim());
  check(flat.length === 7, `seven devices listed (${flat.join(' | ')})`);
  const order = ['00008020-001C2D3E4F50603E', "Lena's iPhone", 'Locked Phone', 'New Phone', 'Phone 2', 'Phone 10', 'Studio iPad'];
  check(order.every((n, i) => flat[i]?.includes(n)), 'USB devices first, names in natural order (Phone 2 before Phone 10)');
  check(flat[0].includes('Not responding'), `the stuck device is marked (${flat[0]})`);
  check(flat[2].includes('Locked') && flat[3].includes('Not trusted'), 'the locked and the untrusted device are marked');
  check(flat[1].includes('iPhone 11 · iOS 16.7.8') && !/Not responding|Locked|Not trusted/.test(flat[1]), `a ready device shows its model and version (${flat[1]})`);
  check(flat[6].startsWith('Wi-Fi') && flat[6].includes('iOS 16.7'), `the Wi-Fi device (${flat[6]})`);
  await snap('picker-states-1280', w1);
  await w1.setViewportSize({ width: 1920, height: 1080 });
  await snap('picker-states-1920', w1);
  await w1.setViewportSize(VIEWPORT.viewport);
  await w1.keyboard.type('phone 1');
  await w1.waitForTimeout(300);
  const filtered = (await listed(w1).allInnerTexts()).map((r) => r.replace(/\s+/g, ' '));
  check(filtered.length === 1 && filtered[0].includes('Phone 10'), `typing filters the list (${filtered.join(' | ')})`);
  await snap('picker-filtered', w1);
  await w1.keyboard.press('Escape');  // the first clears the text, the second closes the list
  await w1.keyboard.press('Escape');

  // 8b. The user's choice in the first window survives a second window's start.
  await pick(w1, 'Phone 2');
  const w2 = await openWindow();
  await w2.waitForResponse((r) => r.url().endsWith('/api/call/15'), { timeout: 20000 });
  await shows(w2, 'Phone 2');
  await w2.waitForTimeout(1500);  // its automatic pick has been answered by now
  check(await showsNow(w2, 'Phone 2'), 'a new window shows the selection made in the other one');
  check(await showsNow(w1, 'Phone 2'), "the new window's automatic pick did not replace the user's choice");
  await snap('second-window', w2);

  // 8c. A choice in either window is shown in both.
  await pick(w2, 'Phone 10');
  await shows(w1, 'Phone 10');
  check(true, 'the first window follows the choice made in the second');

  // 8d. A window that misses a change: its device action is refused, not run against the new device.
  const w3 = await openWindow((w) => w.route('**/api/events', (r) => r.abort()));
  await shows(w3, 'Phone 10');
  await pick(w2, 'Phone 2');
  await shows(w1, 'Phone 2');
  await w3.waitForTimeout(800);
  check(await showsNow(w3, 'Phone 10'), 'the third window still shows the device it last heard of');
  await w3.getByRole('tab', { name: 'Device Information' }).click();
  const refused = w3.locator('.tobrin-error-box', { hasText: 'The selected device changed' });
  await refused.waitFor({ timeout: 20000 }).then(
    () => check(true, 'its action for the device it shows is refused with the catalogue message'),
    () => check(false, 'its action for the device it shows is refused with the catalogue message'),
  );
  check((await w3.locator('[data-test^=card-]').count()) === 0, "no sheet of the other device is shown");
  await snap('stale-window-refused', w3);
  await w3.close();

  // 8e. The states in Chinese, at both sizes.
  await w1.locator('[data-test=language]').click();
  await w1.locator('.el-dropdown-menu [data-test=language-zh]').click();
  await w1.locator('[data-test=device-select] .device-select__label', { hasText: '设备选择' }).waitFor({ timeout: 10000 });
  await w1.locator('[data-test=device-select] .el-select').click();
  await listed(w1).nth(6).waitFor({ timeout: 15000 });
  const zh = (await listed(w1).allInnerTexts()).join(' | ');
  check(zh.includes('无响应') && zh.includes('已锁定') && zh.includes('未信任'), `the states in Chinese (${zh.replace(/\s+/g, ' ')})`);
  await snap('picker-states-zh-1280', w1);
  await w1.setViewportSize({ width: 1920, height: 1080 });
  await snap('picker-states-zh-1920', w1);
  await w1.keyboard.press('Escape');
  check(errors.length === 0, `no uncaught page errors in the three windows ${errors.join(' | ')}`);
  await windows.close();
} catch (e) {
  checks.failures++;
  console.error(`FAIL: ${e instanceof Error ? e.stack : e}`);
} finally {
  await finishRun({ label: 'e2e devices', checks, out, browser, children: [program?.child, devsim.child, mixedSim?.child], home });
}
