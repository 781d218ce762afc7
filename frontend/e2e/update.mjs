// Browser test of the update dialog against the real program in serve mode.
//   node e2e/update.mjs --binary PATH/tobrin-update-e2e --fixture DIR --out DIR
// The program is a build whose embedded root key, update site
// (https://updates.tobrin.test/) and trust roots come from DIR (made at build
// time by server/testing/fixtures.py). Here a local HTTPS server plays the
// application's server and the update site, reached through a local CONNECT
// proxy; envelopes are signed and the package is zipped by the same Python
// tool. The program runs from a copy in a temporary installation folder, so
// the update replaces that copy with a stand-in that leaves a marker when it
// starts. First an installer package, which this build does not offer (the
// reason, no download), then a package whose digest does not match (the error
// box), then one that installs (the four steps, the quit, the restart).
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { START_URL, freshOut, launchBrowser, makeChecks, openPage, programEnv, requirePrograms, waitOutput } from './harness.mjs';

const { values: opt } = parseArgs({
  options: {
    binary: { type: 'string' },
    fixture: { type: 'string' },
    out: { type: 'string', default: 'e2e-update' },
    chromium: { type: 'string', default: process.env.TOBRIN_CHROMIUM || '/usr/bin/chromium' },
  },
});
requirePrograms('e2e update', [opt.binary, path.join(opt.fixture ?? '', 'root.key')]);

const tool = new URL('../../server/testing/fixtures.py', import.meta.url).pathname;
const python = (...args) => execFileSync('/usr/bin/python3', [tool, ...args], { encoding: 'utf8' });
const out = freshOut(opt.out);
const checks = makeChecks();
const { check } = checks;
const catalogue = JSON.parse(fs.readFileSync(new URL('../../i18n/locales/en.json', import.meta.url), 'utf8'));

// The installation: a copy of the program, and the HOME it runs with.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tobrin-e2e-update-'));
const install = path.join(work, 'install');
const home = path.join(work, 'home');
fs.mkdirSync(install);
fs.mkdirSync(path.join(home, 'tobrin'), { recursive: true });
fs.mkdirSync(path.join(home, 'data'));
fs.writeFileSync(path.join(home, 'tobrin', 'config.yaml'), `version: 2\ndataPath: "${path.join(home, 'data')}"\n`);
const exeName = path.basename(opt.binary);
const exe = path.join(install, exeName);
fs.copyFileSync(opt.binary, exe);
fs.chmodSync(exe, 0o755);

// The package: a stand-in for the new version that leaves a marker where it starts.
const spec = path.join(work, 'zip.json');
const filler = 'x'.repeat(400 * 1024);
fs.writeFileSync(spec, JSON.stringify([
  [exeName, '#!/bin/sh\necho "started in $PWD" > restarted.marker\n'],
  ['notes.txt', 'new notes'],
  ['padding.bin', filler],
]));
const zipFile = path.join(work, 'package.zip');
python('zip', zipFile, spec);
const pkg = fs.readFileSync(zipFile);
const sha = crypto.createHash('sha256').update(pkg).digest('hex');
const pkgPath = '/pkg/tobrin-20261027.zip';
const pkgUrl = `https://updates.tobrin.test${pkgPath}`;

function envelope(name, payload) {
  const orders = path.join(work, `${name}.orders.json`);
  const result = path.join(work, `${name}.envelopes.json`);
  fs.writeFileSync(orders, JSON.stringify([{ name, root_key: path.join(opt.fixture, 'root.key'), payload: JSON.stringify(payload) }]));
  python('envelopes', orders, result);
  return JSON.parse(fs.readFileSync(result, 'utf8'))[name];
}
const now = Math.floor(Date.now() / 1000);
const config = (iat, digest, winUrl = pkgUrl) => ({
  latest: '20261027', min: '', url: 'https://updates.tobrin.test/download', notes: '更新已发布', notesEn: 'Version 20261027 is out',
  winUrl, winSha256: digest, iat,
});
const installerPath = '/pkg/tobrin-20261027-setup.exe';
let currentEnvelope = envelope('installer', config(now - 120, sha, `https://updates.tobrin.test${installerPath}`));

// The application's server and the update site. The package's second half
// waits until `releaseBody` is called (so the dialog can be seen downloading).
const runReports = [];
let packageGets = 0;
let installerGets = 0;
let holdHalf = false;
let releaseBody = () => undefined;
const server = https.createServer(
  { key: fs.readFileSync(path.join(opt.fixture, 'server.key')), cert: fs.readFileSync(path.join(opt.fixture, 'server.pem')) },
  async (req, res) => {
    let body = '';
    for await (const c of req) body += c;
    if (req.method === 'POST' && req.url === '/v1/config') {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ config: currentEnvelope }));
    } else if (req.method === 'POST' && req.url === '/v1/run') {
      runReports.push(JSON.parse(body));
      res.writeHead(204).end();
    } else if (req.method === 'GET' && req.url === installerPath) {
      installerGets++;
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end('MZ');
    } else if (req.method === 'GET' && req.url === pkgPath) {
      packageGets++;
      check(req.headers['user-agent'] === 'tobrin/20261026', `the package request names the version (${req.headers['user-agent']})`);
      res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': pkg.length });
      const half = Math.floor(pkg.length / 2);
      res.write(pkg.subarray(0, half));
      if (holdHalf) await new Promise((r) => (releaseBody = r));
      res.end(pkg.subarray(half));
    } else {
      res.writeHead(404).end();
    }
  },
);
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const proxy = http.createServer((req, res) => res.writeHead(405).end());
proxy.on('connect', (req, socket, head) => {
  const upstream = net.connect(server.address().port, '127.0.0.1', () => {
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    upstream.write(head);
    upstream.pipe(socket);
    socket.pipe(upstream);
  });
  upstream.on('error', () => socket.destroy());
  socket.on('error', () => upstream.destroy());
});
await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
const proxyUrl = `http://127.0.0.1:${proxy.address().port}`;

const env = programEnv(home, {
  TOBRIN_SERVER_URL: 'https://updates.tobrin.test',
  HTTPS_PROXY: proxyUrl,
  https_proxy: proxyUrl,
  NO_PROXY: '',
  no_proxy: '',
  TOBRIN_USBMUXD_SOCKET: path.join(work, 'no-usbmuxd.sock'),
});
const child = spawn(exe, ['--serve'], { env, cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
const log = fs.createWriteStream(path.join(out, 'program.log'), { flags: 'a' });
child.stderr.pipe(log);
const exited = new Promise((r) => child.once('exit', (code, sig) => r(code ?? sig)));

let browser;
try {
  const url = await waitOutput(child, START_URL, 'start URL of the program', log);
  browser = await launchBrowser(opt.chromium);
  const { page, pageErrors, snap } = await openPage(browser, out, 400);
  const dialog = page.locator('.update-dialog');
  const promptBox = page.locator('[data-test=update-notice]', { hasText: 'Version 20261027 is available.' });

  // 1. The start-up prompt offers an installer package: not updated in place,
  // the reason is shown and nothing is downloaded.
  await page.goto(url);
  await promptBox.waitFor({ timeout: 20000 });
  check(await page.locator('[data-test=header]').innerText().then((t) => t.includes('Version 20261027 is out')), 'the header shows the notice');
  await snap('update-offered');
  await promptBox.getByRole('button', { name: 'Update' }).click();
  const manualBox = page.locator('.tobrin-update-manual');
  await manualBox.waitFor({ timeout: 10000 });
  const manualText = await manualBox.locator('.el-message-box__message').innerText();
  check(manualText === catalogue.update_needs_zip, `an installer package is not offered in place, and the page says why (${manualText})`);
  check((await manualBox.getByRole('button', { name: 'Go to the website' }).count()) === 1, 'the reason offers the website');
  check(!(await dialog.isVisible()), 'no update dialog opens for an installer package');
  await snap('installer-not-offered');
  await manualBox.getByRole('button', { name: 'Later' }).click();
  await manualBox.waitFor({ state: 'hidden' });
  check(installerGets === 0 && packageGets === 0, `nothing is downloaded (${installerGets} installer, ${packageGets} package downloads)`);

  // 2. A zip package; the version label asks the server again; the package
  // fails its digest.
  currentEnvelope = envelope('bad', config(now - 60, '0'.repeat(64)));
  await page.locator('[data-test=version]').click();
  await promptBox.waitFor({ timeout: 45000 });
  await promptBox.getByRole('button', { name: 'Update' }).click();
  const failedBox = page.locator('.tobrin-update-failed');
  await failedBox.waitFor({ timeout: 30000 });
  const failedText = await failedBox.locator('.el-message-box__message').innerText();
  check(failedText === catalogue.update_checksum_mismatch, `a bad digest shows the checksum message (${failedText})`);
  check(await dialog.waitFor({ state: 'hidden', timeout: 5000 }).then(() => true, () => false), 'the update dialog closes on the failure');
  check((await failedBox.getByRole('button', { name: 'Go to the website' }).count()) === 1, 'the error box offers the website');
  await snap('checksum-mismatch');
  await failedBox.getByRole('button', { name: 'Later' }).click();
  await failedBox.waitFor({ state: 'hidden' });
  check(packageGets === 1, `a checksum mismatch is not downloaded again (${packageGets} downloads)`);
  check(fs.readFileSync(exe).equals(fs.readFileSync(opt.binary)), 'the installation is untouched');

  // 3. A configuration with the right digest; the version label asks the server again.
  currentEnvelope = envelope('good', config(now, sha));
  holdHalf = true;
  await page.evaluate(() => {
    window.__progress = [];
    const es = new EventSource('/api/events');
    es.addEventListener('updateProgress', (e) => window.__progress.push(JSON.parse(e.data)));
    window.__extraStream = es;
  });
  await page.locator('[data-test=version]').click();
  await promptBox.waitFor({ timeout: 45000 });
  await promptBox.getByRole('button', { name: 'Update' }).click();
  await dialog.waitFor({ timeout: 10000 });
  await page.locator('[data-test=update-percent]').filter({ hasText: /^[1-9]\d?%$/ }).waitFor({ timeout: 30000 });
  const percentShown = await page.locator('[data-test=update-percent]').innerText();
  const activeTitle = await dialog.locator('.el-step__head.is-process + .el-step__main .el-step__title').innerText();
  check(activeTitle === 'Downloading', `the first step is current while downloading (${activeTitle})`);
  await snap('downloading');
  releaseBody();
  await dialog.locator('.el-step__head.is-success').nth(3).waitFor({ timeout: 30000 });
  const done = await dialog.locator('.el-step__head.is-success').count();
  check(done === 4, `every step is done at restarting (${done} of 4)`);
  check((await page.locator('[data-test=update-percent]').count()) === 0, 'the percentage shows only while downloading');
  await snap('restarting');
  const seen = await page.evaluate(() => window.__progress);
  const phases = seen.map((p) => p.phase);
  const tail = seen.slice(-3).map((p) => `${p.phase} ${p.percent}`).join(', ');
  check(phases[0] === 'downloading' && seen[0].percent === 0, `the events start at downloading 0 (${JSON.stringify(seen[0])})`);
  check(tail === 'verifying 100, installing 100, restarting 100', `then verifying, installing, restarting (${tail})`);
  const percents = seen.filter((p) => p.phase === 'downloading').map((p) => p.percent);
  check(percents.every((p, i) => i === 0 || p > percents[i - 1]) && percents.at(-1) === 100,
    `the download percentages rise to 100, each once (${percents.join(' ')}; shown ${percentShown})`);
  check(pageErrors.length === 0, `no page errors (${pageErrors.join('; ')})`);

  // 4. The old process reports and quits; the new version starts in its folder.
  const status = await Promise.race([exited, new Promise((r) => setTimeout(() => r('still running'), 20000))]);
  check(status === 0, `the program quits by itself after the update (${status})`);
  const marker = path.join(install, 'restarted.marker');
  const end = Date.now() + 10000;
  while (!fs.existsSync(marker) && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  check(fs.existsSync(marker) && fs.readFileSync(marker, 'utf8').trim() === `started in ${install}`, 'the new version started in the installation folder');
  check(fs.readFileSync(path.join(install, `${exeName}.tobrin-old`)).equals(fs.readFileSync(opt.binary)), 'the old executable is set aside');
  check(fs.readFileSync(path.join(install, 'notes.txt'), 'utf8') === 'new notes', 'the package files are installed');
  const leftovers = fs.readFileSync(path.join(install, 'tobrin-update-leftovers.txt'), 'utf8');
  check(leftovers === path.join(install, `${exeName}.tobrin-old`), `the leftover list names the set-aside file (${leftovers})`);
  const reasons = runReports.map((r) => r.reason);
  check(reasons.length === 1 && reasons[0] === 'update', `one run report, with the reason "update" (${reasons.join(', ')})`);
} catch (e) {
  checks.failures++;
  console.error(`FAIL: ${e.stack ?? e}`);
} finally {
  if (browser) await browser.close();
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  server.closeAllConnections();
  server.close();
  proxy.close();
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(checks.failures === 0 ? 'update e2e: all checks passed' : `update e2e: ${checks.failures} check(s) failed`);
process.exit(checks.failures === 0 ? 0 : 1);
