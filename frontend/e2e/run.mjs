// Browser test of the front end against the real program in serve mode.
//   node e2e/run.mjs --binary PATH/tobrin --out DIR
// Starts `tobrin --serve` with HOME in a fresh temp folder and scripted
// dialogs, drives Debian's chromium with playwright-core, saves a screenshot
// per step under DIR, and checks config.yaml on disk. Exit status 0 = pass.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { writeDialogScript } from './dialog_script.mjs';
import { START_URL, beginRun, launchBrowser, makeChecks, openPage, programEnv, stopChild, waitOutput } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e', out: 'e2e-artifacts', home: 'tobrin-e2e-' });

const chosenDir = path.join(home, 'chosen data');
fs.mkdirSync(chosenDir);
const dialogScript = path.join(home, 'dialogs');
// The folder error's text carries a fragment the back end's error mapper knows.
writeDialogScript(dialogScript, [
  { dialog: 'folder', path: chosenDir },
  { dialog: 'folder', error: 'folder dialog: operation failed' },
]);
const backendCatalogue = (lang) =>
  JSON.parse(fs.readFileSync(new URL(`../../i18n/locales/${lang}.json`, import.meta.url), 'utf8'));

const checks = makeChecks();
const { check } = checks;

function startProgram() {
  const env = programEnv(home, { TOBRIN_DIALOG_SCRIPT: dialogScript, TOBRIN_USBMUXD_SOCKET: path.join(home, 'no-usbmuxd.sock') });
  const child = spawn(opt.binary, ['--serve'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const log = fs.createWriteStream(path.join(out, 'program.log'), { flags: 'a' });
  child.stderr.pipe(log);
  return { child, url: waitOutput(child, START_URL, 'start URL of the program', log) };
}

// SIGTERM must end the program cleanly (its shutdown runs, exit status 0).
async function stopProgram(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    check(false, `program still running at the end (ended with ${child.exitCode ?? child.signalCode})`);
    return;
  }
  const t0 = Date.now();
  const status = await stopChild(child);
  check(status === 0, `program ends with status 0 on SIGTERM (got ${status} after ${Date.now() - t0} ms)`);
}

let { child, url: startUrl } = startProgram();
let browser;
try {
  const url = await startUrl;
  browser = await launchBrowser(opt.chromium);
  const { page, pageErrors, snap } = await openPage(browser, out, 350);
  const dialog = page.locator('.settings-dialog');
  const header = page.locator('[data-test=header]');

  // 1. First start: the page loads and, with no data path yet, opens the settings.
  await page.goto(url);
  await header.waitFor({ timeout: 20000 });
  check(!page.url().includes('token='), 'the start URL redirects the token out of the address bar');
  // The page names its icon inline, so no browser asks the bridge for /favicon.ico.
  const icon = await page.evaluate(async () => {
    const link = document.querySelector('link[rel~=icon]');
    if (!link) return null;
    const img = new Image();
    img.src = link.href;
    await img.decode().catch(() => undefined);
    return { href: link.href.slice(0, 22), width: img.naturalWidth };
  });
  check(icon?.href === 'data:image/svg+xml,%3C' && icon.width > 0, `the page declares an inline icon that draws (${JSON.stringify(icon)})`);
  await dialog.waitFor({ state: 'visible', timeout: 10000 });
  await page.locator('[data-test=version]').filter({ hasText: /\d{8}/ }).waitFor({ timeout: 10000 });
  check((await page.locator('[data-test=version]').innerText()).startsWith('Current Version：'), 'header shows the version label');
  check((await dialog.locator('.el-dialog__title').innerText()) === 'System Settings', 'settings dialog opens on first start');
  const proposed = await dialog.locator('[data-test=data-path]').innerText();
  check(proposed.trim().endsWith('tobrin'), `a default data folder is proposed (${proposed.trim()})`);
  await snap('first-start-settings');

  // 2. Settings: pick a folder through the (scripted) folder dialog and save.
  await dialog.locator('[data-test=change-path]').click();
  await dialog.locator('[data-test=data-path]').filter({ hasText: chosenDir }).waitFor({ timeout: 10000 });
  check(true, 'the folder dialog answer becomes the shown data path');
  await snap('settings-folder-chosen');
  // The map service keys of locating by address: shown empty, saved into config.yaml.
  const keyField = (name) => dialog.locator(`input[data-test=geocode-${name}-key], [data-test=geocode-${name}-key] input`).first();
  check((await keyField('primary').inputValue()) === '' && (await keyField('fallback').inputValue()) === '',
        'the map key fields start empty');
  check((await dialog.innerText()).includes('Map service keys'), 'the settings dialog names the map service keys');
  await keyField('primary').fill('  primary-key-1 ');
  await keyField('fallback').fill('fallback-key-2');
  await snap('settings-map-keys');
  await dialog.locator('[data-test=settings-save]').click();
  await dialog.waitFor({ state: 'hidden', timeout: 10000 });
  const configFile = path.join(home, 'tobrin', 'config.yaml');
  const config = fs.existsSync(configFile) ? fs.readFileSync(configFile, 'utf8') : '';
  fs.writeFileSync(path.join(out, 'config.yaml'), config);
  check(config.includes(chosenDir), `config.yaml on disk holds the chosen data path`);
  check(/^geocodePrimaryKey: "?primary-key-1"?$/m.test(config) && /^geocodeFallbackKey: "?fallback-key-2"?$/m.test(config),
        `config.yaml on disk holds the map service keys, trimmed (${config.replace(/\n/g, ' | ')})`);
  await snap('settings-saved');

  // 3. Language switch: texts change, and the choice survives a reload.
  await page.locator('[data-test=language]').click();
  await page.locator('.el-dropdown-menu [data-test=language-zh]').click();
  await page.locator('[data-test=version]').filter({ hasText: '当前版本：' }).waitFor({ timeout: 10000 });
  check((await page.locator('[data-test=menu]').innerText()).includes('设备信息'), 'menu texts switch to Chinese');
  // Real glyphs, not the fallback box: the label and as many characters that no
  // font has, in the menu's own font, must differ in width.
  const widths = await page.locator('[data-test=menu]').evaluate((menu) => {
    const measure = (text) => {
      const span = document.createElement('span');
      span.textContent = text;
      span.style.whiteSpace = 'pre';
      menu.appendChild(span);
      const w = span.getBoundingClientRect().width;
      span.remove();
      return w;
    };
    return { label: measure('设备信息'), boxes: measure('\u0378\u0378\u0378\u0378') };
  });
  check(Math.abs(widths.label - widths.boxes) > 1, `the Chinese label renders with a CJK font (${widths.label.toFixed(1)}px vs ${widths.boxes.toFixed(1)}px for missing glyphs)`);
  await snap('language-chinese');
  await page.reload();
  await header.waitFor();
  await page.locator('[data-test=version]').filter({ hasText: /当前版本：\d{8}/ }).waitFor({ timeout: 10000 });
  check((await page.locator('[data-test=menu]').innerText()).includes('设备信息'), 'Chinese persists across reload');
  await page.waitForTimeout(800);
  check(!(await dialog.isVisible()), 'with a data path stored, the settings dialog stays closed after reload');
  await snap('reload-still-chinese');

  // 4. A call the bridge cannot dispatch shows the catalogue's CALL_FAILED text.
  await page.route('**/api/call/3', (route) => route.continue({ url: route.request().url().replace(/\/api\/call\/3$/, '/api/call/999') }));
  await page.locator('[data-test=open-settings]').click();
  const box = page.locator('.tobrin-error-box');
  await box.waitFor({ state: 'visible', timeout: 10000 });
  check((await box.locator('.el-message-box__title').innerText()).trim() === '错 误', 'error box titled in Chinese');
  check((await box.locator('.error-box__text').innerText()).trim() === '操作异常中断，请重试', 'failed call shows the CALL_FAILED text');
  await box.locator('summary').click();
  await snap('call-failed');
  await box.locator('.el-message-box__btns button').click();
  await box.waitFor({ state: 'hidden' });
  await page.unroute('**/api/call/3');

  // 5. A call the back end answers with a failure shows the back end's
  // catalogue text, in the current language, with the raw error as detail.
  await dialog.locator('[data-test=change-path]').click();
  await box.waitFor({ state: 'visible', timeout: 10000 });
  const mapped = backendCatalogue('zh').operation_fail;
  check((await box.locator('.error-box__text').innerText()).trim() === mapped, `failed dialog shows the back end's message (${mapped})`);
  await box.locator('summary').click();
  check((await box.locator('.error-box__detail pre').innerText()).includes('operation failed'), 'the raw error is the detail');
  await snap('backend-failure');
  await box.locator('.el-message-box__btns button').click();
  await box.waitFor({ state: 'hidden' });

  // 6. Back to English, for the last look at the frame.
  await dialog.locator('[data-test=settings-close]').click();
  await page.locator('[data-test=language]').click();
  await page.locator('.el-dropdown-menu [data-test=language-en]').click();
  await page.locator('[data-test=version]').filter({ hasText: 'Current Version：' }).waitFor({ timeout: 10000 });
  await page.locator('[data-test=menu]').getByText('Apps', { exact: true }).click();
  await page.locator('[data-test=menu]').getByText('User Apps', { exact: true }).click();
  // No device is attached: a device page stays closed, with the notice, on the devices page.
  await page.locator('.el-message').getByText('No available devices detected. Please select a device!').waitFor({ timeout: 10000 });
  check(/#\/device\/devices$/.test(page.url()), `without a device the menu's page leads to the devices page (${page.url()})`);
  const marked = (await page.locator('[data-test=menu] .el-menu-item.is-active').allInnerTexts()).map((s) => s.trim());
  check(JSON.stringify(marked) === '["Device Information"]', `the menu marks the page shown, not the refused one (${marked})`);
  await snap('english-no-device');
  // The notice lies over the title bar until it fades.
  await page.locator('.el-message').waitFor({ state: 'detached', timeout: 10000 });

  // 7. The title bar moves the frameless window: a press and a move with the
  // button held ask the shell once; a click, or a press below the bar, asks
  // nothing; a double click maximises, the next restores.
  const windowActions = [];
  page.on('request', (r) => {
    const m = /\/api\/window\/([a-z]+)$/.exec(r.url());
    if (m && r.method() === 'POST') windowActions.push(m[1]);
  });
  const answered = [];
  page.on('response', (r) => {
    if (/\/api\/window\/drag$/.test(r.url())) answered.push(r.status());
  });
  const settle = () => page.waitForTimeout(300);
  const dragFrom = async (selector, dx) => {
    const b = await page.locator(selector).boundingBox();
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 4; i++) await page.mouse.move(b.x + b.width / 2 + (dx * i) / 4, b.y + b.height / 2 + i);
    await page.mouse.up();
    await settle();
  };
  await dragFrom('[data-test=titlebar-drag]', 60);
  check(JSON.stringify(windowActions) === '["drag"]', `dragging the title bar asks the shell to move the window once (${windowActions})`);
  // Serve mode has no window to move: the shell answers that, not the
  // bridge's 404 for an action it does not know.
  check(answered.length === 1 && answered[0] !== 404, `the bridge hands the drag to the shell (${answered})`);
  await dragFrom('.titlebar__brand', 40);
  check(JSON.stringify(windowActions) === '["drag","drag"]', `the title next to the logo drags too (${windowActions})`);
  windowActions.length = 0;
  await page.locator('[data-test=titlebar-drag]').click();
  await dragFrom('[data-test=header]', 60);
  check(windowActions.length === 0, `a click on the bar, or a press on the page below it, moves nothing (${windowActions})`);
  await page.locator('[data-test=titlebar-drag]').dblclick();
  await settle();
  await page.locator('[data-test=titlebar-drag]').dblclick();
  await settle();
  check(JSON.stringify(windowActions) === '["maximise","restore"]', `double clicks maximise and restore (${windowActions})`);

  // 8. A restart (new port, new origin) keeps the language choice and the
  // stored data path.
  await page.locator('[data-test=language]').click();
  await page.locator('.el-dropdown-menu [data-test=language-zh]').click();
  await page.locator('[data-test=version]').filter({ hasText: '当前版本：' }).waitFor({ timeout: 10000 });
  await stopProgram(child);
  ({ child, url: startUrl } = startProgram());
  await page.goto(await startUrl);
  await header.waitFor({ timeout: 20000 });
  await page.locator('[data-test=version]').filter({ hasText: /当前版本：\d{8}/ }).waitFor({ timeout: 10000 });
  check((await page.locator('[data-test=menu]').innerText()).includes('设备信息'), 'Chinese persists across a restart of the program');
  await page.waitForTimeout(800);
  check(!(await dialog.isVisible()), 'after a restart the stored data path passes the configuration check');
  await snap('restart-still-chinese');

  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
} catch (e) {
  checks.failures++;
  console.error(`FAIL: ${e instanceof Error ? e.stack : e}`);
} finally {
  await browser?.close().catch(() => undefined);
  await stopProgram(child);
  fs.rmSync(home, { recursive: true, force: true });
}
console.log(checks.failures ? `e2e: ${checks.failures} failure(s); screenshots in ${out}` : `e2e: passed; screenshots in ${out}`);
process.exit(checks.failures ? 1 : 0);
