// What every browser test here shares: counted checks, waiting for a child's
// start line, a clean environment for `tobrin --serve`, and a chromium page
// that records uncaught errors and numbers its screenshots.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

export const START_URL = /http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9A-Za-z]+/;

// checks.check(cond, what) prints ok/FAIL; checks.failures counts the FAILs
// (a script adds its own, e.g. for an exception).
export function makeChecks() {
  const checks = { failures: 0 };
  checks.check = (cond, what) => {
    if (cond) console.log(`ok: ${what}`);
    else {
      checks.failures++;
      console.error(`FAIL: ${what}`);
    }
  };
  return checks;
}

// Resolves with the first match of `re` in the child's stdout (30 s at most);
// rejects if the child ends first. All of stdout goes on to `log`.
export function waitOutput(child, re, what, log) {
  return new Promise((resolve, reject) => {
    let seen = '';
    let found = false;
    const timer = setTimeout(() => reject(new Error(`${what}: nothing within 30 s; output: ${seen}`)), 30000);
    child.stdout.on('data', (d) => {
      log.write(d);
      if (found) return;
      seen += d;
      const m = re.exec(seen);
      if (m) {
        found = true;
        clearTimeout(timer);
        resolve(m[0]);
      }
    });
    child.once('exit', (code, sig) => reject(new Error(`${what} ended early (${code ?? sig}); output: ${seen}`)));
  });
}

// The program's environment: HOME and the extras given, English locale
// (LANGUAGE is read first; C.UTF-8 is always installed), no display, and
// for the application's server a local port nothing listens on.
export function programEnv(home, extra) {
  const env = { ...process.env, HOME: home, LANG: 'C.UTF-8', LANGUAGE: 'en_US', TOBRIN_SERVER_URL: 'https://127.0.0.1:1', ...extra };
  for (const k of ['DISPLAY', 'WAYLAND_DISPLAY', 'LC_ALL', 'LC_MESSAGES']) delete env[k];
  return env;
}

export function launchBrowser(executablePath) {
  return chromium.launch({
    executablePath,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

export const VIEWPORT = { viewport: { width: 1280, height: 800 }, locale: 'en-US' };

// Every page is looked at in both window sizes and both languages.
export const LAYOUTS = ['en-US', 'zh-CN'].flatMap((lang) =>
  [{ width: 1280, height: 800 }, { width: 1920, height: 1080 }].map((size) => ({ lang, size, name: `${lang}-${size.width}` })),
);

// The interface language through the header's switch, as a user changes it.
export async function setLanguage(page, lang) {
  const label = lang === 'zh-CN' ? '简体中文' : 'English';
  const button = page.locator('[data-test=language]');
  if ((await button.innerText()).trim() === label) return;
  await button.click();
  await page.locator(`.el-dropdown-menu [data-test=${lang === 'zh-CN' ? 'language-zh' : 'language-en'}]`).click();
  await button.filter({ hasText: label }).waitFor({ timeout: 10000 });
}

// A new context and page. snap(name, on = page) waits `settleMs` for
// transitions, then saves DIR/NN-name.png (NN counts across pages).
export async function openPage(browser, out, settleMs) {
  const context = await browser.newContext(VIEWPORT);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  let shot = 0;
  const snap = async (name, on = page) => {
    await on.waitForTimeout(settleMs);
    await on.screenshot({ path: path.join(out, `${String(++shot).padStart(2, '0')}-${name}.png`) });
  };
  return { context, page, pageErrors, snap };
}

// Exits with status 2 unless every path names an existing file.
export function requirePrograms(label, paths) {
  for (const p of paths) {
    if (!p || !fs.existsSync(p)) {
      console.error(`${label}: program not found: ${p}`);
      process.exit(2);
    }
  }
}

// A fresh, empty artifacts folder.
export function freshOut(dir) {
  const out = path.resolve(dir);
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });
  return out;
}

// The command line every browser test takes: --binary, --devsim when it
// starts the simulator, --out (default `out`), --chromium and its own
// `options`; the programs checked. A fresh HOME (named from `home`) and
// artifacts folder.
export function beginRun({ label, out, home, devsim = false, options = {} }) {
  const { values: opt } = parseArgs({
    options: {
      binary: { type: 'string' },
      ...(devsim ? { devsim: { type: 'string' } } : {}),
      ...options,
      out: { type: 'string', default: out },
      chromium: { type: 'string', default: process.env.TOBRIN_CHROMIUM || '/usr/bin/chromium' },
    },
  });
  requirePrograms(label, devsim ? [opt.binary, opt.devsim] : [opt.binary]);
  return { opt, home: fs.mkdtempSync(path.join(os.tmpdir(), home)), out: freshOut(opt.out) };
}

// The simulator on a socket in `home` (on `scenario`, else its default one,
// with `args` added), writing to out/program.log; resolves once its socket
// is there.
export async function startSim({ devsim, home, out, scenario, args = [] }) {
  const log = fs.createWriteStream(path.join(out, 'program.log'), { flags: 'a' });
  const socket = path.join(home, 'usbmuxd.sock');
  const sim = spawn(devsim, ['--socket', socket, ...(scenario ? ['--scenario', scenario] : []), ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  sim.stdout.pipe(log);
  sim.stderr.pipe(log);
  for (let i = 0; i < 100 && !fs.existsSync(socket); i++) await new Promise((r) => setTimeout(r, 100));
  return { sim, socket, log };
}

// `tobrin --serve` on the simulator's socket in the environment of
// programEnv(home, {socket, ...env}); its stderr goes to `log`. startUrl
// resolves with the program's start URL.
export function startProgram({ binary, home, socket, log, env }) {
  const child = spawn(binary, ['--serve'], { env: programEnv(home, { TOBRIN_USBMUXD_SOCKET: socket, ...env }), stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.pipe(log);
  return { child, startUrl: waitOutput(child, START_URL, 'start URL of the program', log) };
}

// startSim, then startProgram on its socket.
export async function startSimAndProgram({ devsim, binary, home, out, scenario, env }) {
  const { sim, socket, log } = await startSim({ devsim, home, out, scenario });
  return { sim, ...startProgram({ binary, home, socket, log, env }) };
}

// For what a loaded machine shows late: `attempt(pause)` runs once per wait,
// calling pause() where the wait belongs, until `done` holds of its answer.
// Answers the last answer.
export async function retryWithWaits(page, waits, attempt, done) {
  let seen;
  for (const ms of waits) {
    seen = await attempt(() => (ms > 0 ? page.waitForTimeout(ms) : Promise.resolve()));
    if (done(seen)) break;
  }
  return seen;
}

// Calls a bound method by its number from the page, as the front end does.
export const apiOf = (page) => (id, args) =>
  page.evaluate(
    async ([id, args]) => (await fetch(`/api/call/${id}`, { method: 'POST', body: JSON.stringify(args), credentials: 'same-origin' })).json(),
    [id, args],
  );

// HOME/tobrin/config.yaml naming a fresh data folder (and `backupPath` when
// given); returns that folder.
export function writeDataConfig(home, backupPath) {
  const dataDir = path.join(home, 'data');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.mkdirSync(path.join(home, 'tobrin'), { recursive: true });
  const backup = backupPath ? `backupPath: ${JSON.stringify(backupPath)}\n` : '';
  fs.writeFileSync(path.join(home, 'tobrin', 'config.yaml'), `version: 2\ndataPath: ${JSON.stringify(dataDir)}\n${backup}`);
  return dataDir;
}

// `tobrin --serve` with no device (the usbmux socket names nothing) in a
// home that holds a data folder and its configuration, in the environment
// of programEnv(home, env); it writes to out/program.log. startUrl
// resolves with the program's start URL.
export function startProgramWithoutDevice({ binary, home, out, env }) {
  writeDataConfig(home);
  const log = fs.createWriteStream(path.join(out, 'program.log'), { flags: 'a' });
  const noDevice = { TOBRIN_USBMUXD_SOCKET: path.join(home, 'no-usbmuxd.sock'), ...env };
  const child = spawn(binary, ['--serve'], { env: programEnv(home, noDevice), stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.pipe(log);
  return { child, startUrl: waitOutput(child, START_URL, 'start URL of the program', log) };
}

// Selects the simulator's first listed device through the bridge. The page
// selects the first USB device by itself once its list arrives; a request
// that meets that one is superseded, and asking again wins.
export async function selectFirstDevice(api) {
  const devices = await api(15, []);
  const id = devices.Data?.DeviceList?.[0]?.DeviceID;
  let selected = await api(16, [id]);
  if (selected.Status !== 0 && /superseded/.test(selected.Error ?? '')) selected = await api(16, [id]);
  return selected;
}

// The hash route of the content viewer on one kind of an extracted tree.
export const viewerHash = (tree, kind, extra = '') =>
  `#/device/backup-restore/viewer?path=${encodeURIComponent(tree)}&kind=${kind}${extra}`;

// A browser on the program's start page, run on it, and the end through
// finishRun whatever happens. `start(children)` starts the programs (adding
// each to children) and resolves with { startUrl }, a promise of the start
// URL: the browser starts while the program does. run gets check, the page,
// its uncaught errors, snap, the browser and go(route) for a hash route.
async function browserRun({ label, home, out, opt, settleMs }, start, run) {
  const checks = makeChecks();
  const children = [];
  let browser;
  try {
    const { startUrl } = await start(children);
    browser = await launchBrowser(opt.chromium);
    const { page, pageErrors, snap } = await openPage(browser, out, settleMs);
    await page.goto(await startUrl);
    await page.locator('[data-test=header]').waitFor({ timeout: 20000 });
    const go = (route) => page.goto(new URL(`/#${route}`, page.url()).href);
    await run({ check: checks.check, page, pageErrors, snap, browser, go });
  } catch (e) {
    checks.failures++;
    console.error(`FAIL: ${e instanceof Error ? e.stack : e}`);
  } finally {
    await finishRun({ label, checks, out, browser, children, home });
  }
}

// A browser test of the content viewer: the program without a device,
// answering its dialogs from dialogScript, and a browser on its start page.
// run also gets openViewer(tree, kind).
export async function viewerRun({ label, opt, home, out, dialogScript }, run) {
  const start = (children) => {
    const { child, startUrl } = startProgramWithoutDevice({ binary: opt.binary, home, out, env: { TOBRIN_DIALOG_SCRIPT: dialogScript } });
    children.push(child);
    return { startUrl };
  };
  await browserRun({ label, home, out, opt, settleMs: 400 }, start, async (ctx) => {
    const openViewer = (tree, kind) => ctx.page.goto(new URL(`/${viewerHash(tree, kind)}`, ctx.page.url()).href);
    await run({ ...ctx, openViewer });
  });
}

// A browser test against the simulator as its own process: the simulator
// (with simArgs), then prepare() for what the program must find when it
// starts, then the program on the simulator's socket with its pair records
// in HOME and env added, and a browser on its start page.
export async function simRun({ label, opt, home, out, simArgs = [], env = {}, prepare }, run) {
  const start = async (children) => {
    const { sim, socket, log } = await startSim({ devsim: opt.devsim, home, out, args: simArgs });
    children.push(sim);
    await prepare?.();
    const { child, startUrl } = startProgram({ binary: opt.binary, home, socket, log, env: { TOBRIN_PAIR_RECORD_DIR: path.join(home, 'records'), ...env } });
    children.push(child);
    return { startUrl };
  };
  await browserRun({ label, home, out, opt, settleMs: 350 }, start, run);
}

// The window sizes and languages every page is looked at in.
export const WINDOW_SIZES = [{ width: 1280, height: 800 }, { width: 1920, height: 1080 }];
export const LANGUAGES = [
  { code: 'en-US', item: 'language-en', version: 'Current Version：' },
  { code: 'zh-CN', item: 'language-zh', version: '当前版本：' },
];

// Switches the interface language through the header's menu and waits for the header to show it.
export async function chooseLanguage(page, lang) {
  if ((await page.locator('html').getAttribute('lang')) === lang.code) return;
  await page.locator('[data-test=language]').click();
  await page.locator(`.el-dropdown-menu [data-test=${lang.item}]`).click();
  await page.locator('[data-test=version]').filter({ hasText: lang.version }).waitFor({ timeout: 10000 });
}

// Calls look(tag) at every window size in every language (tag names the
// pair, as in "1280x800-zh-CN"); the page is left at 1280x800 in English.
export async function inEveryLayout(page, look) {
  for (const size of WINDOW_SIZES) {
    await page.setViewportSize(size);
    for (const lang of LANGUAGES) {
      await chooseLanguage(page, lang);
      await page.waitForTimeout(300);
      await look(`${size.width}x${size.height}-${lang.code}`);
    }
  }
  await page.setViewportSize(WINDOW_SIZES[0]);
  await chooseLanguage(page, LANGUAGES[0]);
}

// Ends a child with SIGTERM (SIGKILL after 10 s) and resolves with its exit
// code or signal once it has gone; a missing or ended child resolves at once.
export async function stopChild(child) {
  if (!child) return null;
  if (child.exitCode !== null || child.signalCode !== null) return child.exitCode ?? child.signalCode;
  const ended = new Promise((r) => child.once('exit', (code, sig) => r(code ?? sig)));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  const status = await ended;
  clearTimeout(timer);
  return status;
}

// The end of a run: the browser closed, the children ended, HOME removed,
// the summary printed; exits 0 when no check failed.
export async function finishRun({ label, checks, out, browser, children, home }) {
  await browser?.close().catch(() => undefined);
  // HOME goes only once nothing writes into it any more.
  await Promise.all(children.map(stopChild));
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  console.log(checks.failures ? `${label}: ${checks.failures} failure(s); screenshots in ${out}` : `${label}: passed; screenshots in ${out}`);
  process.exit(checks.failures ? 1 : 0);
}
