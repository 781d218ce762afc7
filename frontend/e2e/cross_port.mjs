// Browser test of the bridge against a page served from another loopback
// port, in the same browser as the program's own page:
//   node e2e/cross_port.mjs --binary PATH/tobrin --out DIR
// Browsers scope cookies by host, not by port, so that other server gets the
// cookies kept for 127.0.0.1. Its page frames the start URL, shows a picture
// and frames a text file of this machine through the bridge, then asks its
// own server for a probe. The API token must never reach that server,
// nothing may load through the bridge from that page, and the program's own
// page keeps working. Screenshots per step under DIR. Exit status 0 = pass.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { apiOf, beginRun, finishRun, launchBrowser, makeChecks, openPage, startProgramWithoutDevice } from './harness.mjs';

const label = 'e2e cross-port';
const { opt, home, out } = beginRun({ label, out: 'e2e-cross-port', home: 'tobrin-e2e-cross-port-' });
const checks = makeChecks();
const { check } = checks;

// A 1x1 picture and a text file that the bridge serves to the program's own page.
const picture = path.join(home, 'pixel.png');
fs.writeFileSync(picture, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
const secret = path.join(home, 'secret.txt');
const secretText = `not for other pages ${crypto.randomBytes(8).toString('hex')}`;
fs.writeFileSync(secret, secretText);
const localUrl = (origin, file) => origin + file.split('/').map(encodeURIComponent).join('/');

// The other port's server: every request's path and Cookie header is kept.
const seen = [];
let hostilePage = '';
const other = http.createServer((req, res) => {
  seen.push({ path: req.url, cookie: req.headers.cookie ?? '' });
  if (req.url === '/') {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(hostilePage);
    return;
  }
  res.writeHead(204);
  res.end();
});
await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
const otherOrigin = `http://127.0.0.1:${other.address().port}`;

const children = [];
let browser;
try {
  const { child, startUrl: started } = startProgramWithoutDevice({ binary: opt.binary, home, out });
  children.push(child);
  const startUrl = await started;
  const bridge = new URL(startUrl).origin;
  const token = new URL(startUrl).searchParams.get('token');
  const pictureUrl = localUrl(bridge, picture);
  const secretUrl = localUrl(bridge, secret);

  browser = await launchBrowser(opt.chromium);
  const { context, page, pageErrors, snap } = await openPage(browser, out, 350);
  const api = apiOf(page);

  // 1. The program's own page: loaded from the start URL, it calls and shows local files.
  await page.goto(startUrl);
  await page.locator('[data-test=header]').waitFor({ timeout: 20000 });
  const ownImage = (url) =>
    page.evaluate(
      (src) =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve(img.naturalWidth);
          img.onerror = () => resolve(0);
          img.src = src;
        }),
      url,
    );
  check((await api(3, [])).Status === 0, 'the program page calls the back end');
  check((await ownImage(pictureUrl)) === 1, 'the program page shows a local picture through the bridge');
  await snap('own-page');

  // 2. The other port's page, in the same browser.
  hostilePage = `<!doctype html><title>other port</title>
<iframe id="start" src="${startUrl}" width="400" height="200"></iframe>
<iframe id="file" src="${secretUrl}" width="400" height="200"></iframe>
<img id="picture" src="${pictureUrl}">
<script>
addEventListener('load', () => {
  const probe = new Image();
  probe.onload = probe.onerror = () => { document.title = 'done'; };
  probe.src = '/probe.png';
});
</script>`;
  const hostile = await context.newPage();
  const answers = [];
  hostile.on('response', (r) => {
    if (r.url().startsWith(bridge)) answers.push({ url: r.url(), status: r.status() });
  });
  await hostile.goto(otherOrigin + '/');
  await hostile.waitForFunction(() => document.title === 'done', null, { timeout: 20000 });
  await snap('other-port-page', hostile);

  const cookies = seen.map((s) => s.cookie);
  const probe = seen.find((s) => s.path === '/probe.png');
  check(probe !== undefined && probe.cookie.includes(`tobrin_${new URL(bridge).port}=`), `the browser sends the bridge's cookie to the other port (${probe?.cookie})`);
  check(cookies.every((c) => !c.includes(token)), 'no Cookie header that reached the other port holds the API token');
  const status = (url) => answers.filter((a) => a.url === url).map((a) => a.status);
  check(status(pictureUrl).length > 0 && status(pictureUrl).every((s) => s === 403), `the local picture is refused to the other page (${status(pictureUrl)})`);
  check((await hostile.locator('#picture').evaluate((img) => img.naturalWidth)) === 0, 'the other page shows no local picture');
  check(status(secretUrl).length > 0 && status(secretUrl).every((s) => s === 403), `the local file is refused to the other page's frame (${status(secretUrl)})`);
  const frameTexts = await Promise.all(hostile.frames().map((f) => f.evaluate(() => document.body?.innerText ?? '').catch(() => '')));
  check(frameTexts.every((t) => !t.includes(secretText)), 'no frame of the other page shows the local file');
  check(await hostile.frameLocator('#start').locator('[data-test=header]').count() === 0, 'the framed start URL does not load the program');

  // 3. The program's own page still works, also after a reload.
  check((await api(3, [])).Status === 0, 'the program page still calls the back end');
  await page.reload();
  await page.locator('[data-test=header]').waitFor({ timeout: 20000 });
  check((await api(3, [])).Status === 0, 'the program page calls the back end after a reload');
  check((await ownImage(pictureUrl)) === 1, 'the program page still shows local pictures');
  await snap('own-page-after');
  check(pageErrors.length === 0, `no uncaught errors on the program page (${pageErrors.join('; ')})`);
} catch (e) {
  checks.failures++;
  console.error(`FAIL: ${e instanceof Error ? e.stack : e}`);
} finally {
  other.close();
  other.closeAllConnections();
  await finishRun({ label, checks, out, browser, children, home });
}
