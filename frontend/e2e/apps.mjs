// Browser test of the app and profile pages against `tobrin --serve` and the
// device simulator (`tobrin-devsim`) on a scenario of its own.
//   node e2e/apps.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
// Screenshots per step under DIR. Exit status 0 = pass.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { writeDialogScript } from './dialog_script.mjs';
import { apiOf, beginRun, launchBrowser, makeChecks, openPage, retryWithWaits, startSimAndProgram, finishRun } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e apps', out: 'e2e-apps-artifacts', home: 'tobrin-e2e-apps-', devsim: true });

const files = path.join(home, 'files');
execFileSync('python3', [new URL('./apps_fixtures.py', import.meta.url).pathname, files]);
const dataDir = path.join(home, 'data');
fs.mkdirSync(dataDir);
fs.mkdirSync(path.join(home, 'tobrin'));
fs.writeFileSync(path.join(home, 'tobrin', 'config.yaml'), `version: 2\ndataPath: ${JSON.stringify(dataDir)}\n`);
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [
  { dialog: 'open', path: path.join(files, 'Fresh.ipa') },
  { dialog: 'open', path: path.join(files, 'Test.mobileconfig') },
  { dialog: 'open', path: path.join(files, 'Broken.mobileconfig') },
]);

const checks = makeChecks();
const { check } = checks;

const { sim, child, startUrl } = await startSimAndProgram({
  devsim: opt.devsim,
  binary: opt.binary,
  home,
  out,
  scenario: path.join(files, 'scenario.yaml'),
  env: { TOBRIN_DIALOG_SCRIPT: dialogScript, TOBRIN_PAIR_RECORD_DIR: path.join(home, 'records') },
});

let browser;
try {
  browser = await launchBrowser(opt.chromium);
  const { page, pageErrors, snap } = await openPage(browser, out, 350);
  const api = apiOf(page);

  await page.goto(await startUrl);
  await page.locator('[data-test=header]').waitFor({ timeout: 20000 });
  // Select the simulated device through the bridge (the device list is another page's).
  const devices = await api(15, []);
  const id = devices.Data?.DeviceList?.[0]?.DeviceID;
  check(id === 3, `the simulated device is listed (${JSON.stringify(devices).slice(0, 120)})`);
  // The page selects the first USB device by itself once its list arrives; a
  // request that meets that one is superseded, and asking again wins.
  let selected = await api(16, [id]);
  if (selected.Status !== 0 && /superseded/.test(selected.Error ?? '')) selected = await api(16, [id]);
  check(selected.Status === 0, `the device is selected (${selected.Error})`);

  // User apps: names, sizes and icons of the scenario.
  await page.goto(new URL('/#/device/app-admin/user-app', page.url()).href);
  const table = page.locator('[data-test=app-table]');
  await table.getByText('Trail Maps').waitFor({ timeout: 20000 });
  const names = await page.locator('[data-test=app-name]').allInnerTexts();
  check(JSON.stringify(names) === JSON.stringify(['Notes Plus', 'Chatter', 'Trail Maps']), `user apps listed (${names})`);
  await page.locator('[data-test=app-size]').filter({ hasText: '150 MB' }).waitFor({ timeout: 10000 });
  const sizes = await page.locator('[data-test=app-size]').allInnerTexts();
  check(JSON.stringify(sizes) === JSON.stringify(['50.0 MB', '150 MB', '70.0 MB']), `sizes shown (${sizes})`);
  await page.locator('[data-test=app-icon]').nth(2).waitFor({ timeout: 10000 });
  const iconWidths = await page.locator('[data-test=app-icon]').evaluateAll((imgs) => imgs.map((i) => i.naturalWidth));
  check(iconWidths.length === 3 && iconWidths.every((w) => w === 32), `icons decoded (${iconWidths})`);
  await snap('user-apps');

  // Install: one waiting line with the device's progress, then the new app in the list.
  await page.locator('[data-test=app-install]').click();
  await page.locator('[data-test=app-installing]').waitFor({ timeout: 10000 });
  check(true, 'installing shows the waiting state');
  await page.locator('[data-test=app-install-progress]').filter({ hasText: /^\s*(45|80)%\s*$/ }).waitFor({ timeout: 10000 });
  const installingTexts = await page.getByText('Installing the app, please wait...').count();
  check(installingTexts === 1, `the waiting text shows once (${installingTexts})`);
  check((await page.locator('.el-loading-mask:visible').count()) === 0, 'no spinner covers the list while the bar shows progress');
  await snap('installing');
  await page.locator('[data-test=app-installing]').waitFor({ state: 'hidden', timeout: 30000 });
  await table.getByText('Fresh App').waitFor({ timeout: 20000 });
  check(true, 'the installed app appears in the list');
  await snap('installed');

  // Uninstall the new app.
  const row = table.locator('tr', { hasText: 'Fresh App' });
  await row.locator('.el-checkbox').click();
  await page.locator('[data-test=app-uninstall]').click();
  await page.locator('.el-message-box').getByRole('button', { name: 'Confirm' }).click();
  await table.getByText('Fresh App').waitFor({ state: 'detached', timeout: 20000 });
  check(true, 'uninstall removes the app');
  await snap('uninstalled');

  // System apps.
  await page.goto(new URL('/#/device/app-admin/system-app', page.url()).href);
  await page.locator('[data-test=app-list-system] [data-test=app-name]').getByText('Safari', { exact: true }).waitFor({ timeout: 20000 });
  check(true, 'system apps listed');
  const systemNames = await page.locator('[data-test=app-list-system] [data-test=app-name]').allInnerTexts();
  check(!systemNames.includes('Web App'), `an app tagged hidden is not listed (${systemNames.join(', ')})`);
  // An icon whose image does not decode gives way to the plain square.
  const settingsRow = page.locator('[data-test=app-list-system] .el-table__row', { hasText: 'com.apple.Preferences' });
  await settingsRow.locator('[data-test=app-icon-none]').waitFor({ timeout: 10000 });
  // An image that failed a moment ago gives way on its error event, and a hot
  // icon update gives a broken URL another try; under load either may be
  // caught in between, so the settled state is asked for a few times.
  const settled = async () => {
    const broken = await page.locator('[data-test=app-list-system] img').evaluateAll((imgs) => imgs.filter((i) => i.complete && i.naturalWidth === 0).length);
    return { broken, settingsImages: await settingsRow.locator('img').count() };
  };
  const seen = await retryWithWaits(page, [0, 100, 200, 400, 800, 1600, 3200], async (pause) => {
    await pause();
    return settled();
  }, (s) => s.broken === 0 && s.settingsImages === 0);
  check(seen.broken === 0 && seen.settingsImages === 0, `no broken image; Settings shows the placeholder (${JSON.stringify(seen)})`);
  await page.locator('[data-test=app-list-system] [data-test=app-icon]').first().waitFor({ timeout: 10000 });
  check((await page.locator('[data-test=app-list-system] [data-test=app-icon]').evaluateAll((imgs) => imgs.map((i) => i.naturalWidth))).join() === '32',
        "Safari's icon still shows");
  await snap('system-apps');

  // Profiles: list, install from a file, remove.
  await page.goto(new URL('/#/device/profile-admin', page.url()).href);
  const ptable = page.locator('[data-test=profile-table]');
  await ptable.getByText('Settings of Office Wi-Fi').first().waitFor({ timeout: 20000 });
  check((await ptable.locator('tbody tr').count()) === 2, 'the two profiles of the device are listed');
  await snap('profiles');
  await page.locator('[data-test=profile-install]').click();
  await ptable.getByText('Test Profile Settings').first().waitFor({ timeout: 20000 });
  check((await ptable.locator('tbody tr').count()) === 3, 'the installed profile is listed');
  await snap('profile-installed');
  await ptable.locator('tr', { hasText: 'Test Profile Settings' }).locator('.el-checkbox').click();
  await page.locator('[data-test=profile-remove]').click();
  await page.locator('.el-message-box').getByRole('button', { name: 'Confirm' }).click();
  await ptable.getByText('Test Profile Settings').first().waitFor({ state: 'detached', timeout: 20000 });
  check((await ptable.locator('tbody tr').count()) === 2, 'the removed profile is gone');
  await snap('profile-removed');
  // The same file dropped on the table from the file manager installs it again.
  await page.locator('[data-test=profile-drop]').evaluate((el, uri) => {
    const dt = new DataTransfer();
    dt.setData('text/uri-list', uri);
    el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, pathToFileURL(path.join(files, 'Test.mobileconfig')).href);
  await ptable.getByText('Test Profile Settings').first().waitFor({ timeout: 20000 });
  check((await ptable.locator('tbody tr').count()) === 3, 'a profile file dropped on the table is installed');
  // A file the device refuses: the catalogue's message carries the device's reason.
  await page.locator('[data-test=profile-install]').click();
  const refused = page.locator('.tobrin-error-box');
  await refused.waitFor({ timeout: 20000 });
  const refusedText = await refused.locator('.error-box__text').innerText();
  check(refusedText === 'The device refused to install the profile: The profile could not be installed: it is not a valid configuration profile.',
        `a refused profile shows the device's reason (${refusedText})`);
  await snap('profile-refused');
  await refused.locator('.el-message-box__btns button').click();
  check((await ptable.locator('tbody tr').count()) === 3, 'nothing was installed by the refused file');

  // Processes: the device's own, with their pids and start times, joined with the apps.
  await page.goto(new URL('/#/device/process', page.url()).href);
  const pid = (n) => page.locator('[data-test=process-pid]').filter({ hasText: new RegExp(`^${n}$`) });
  await pid(240).waitFor({ timeout: 20000 });
  const pids = await page.locator('[data-test=process-pid]').allInnerTexts();
  check(JSON.stringify(pids) === JSON.stringify(['101', '1', '102', '240']), `the device's processes are listed (${pids})`);
  const starts = await page.locator('[data-test=process-started]').allInnerTexts();
  check(starts.slice(0, 3).every((t) => /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(t)) && starts[3] === '',
        `start times shown, none where the device gave none (${starts})`);
  const rowOf = (text) => page.locator('[data-test=process-page] .el-table__body tr', { hasText: text });
  check((await rowOf('com.example.notes').count()) === 1 && (await rowOf('com.example.chat').count()) === 1,
        'processes are joined with their apps by path and by executable name');
  await snap('processes');

  // Ending Chatter removes it from the list.
  await rowOf('com.example.chat').locator('.el-checkbox').click();
  await page.locator('[data-test=process-kill]').click();
  await page.locator('.el-message-box').getByRole('button', { name: 'Confirm' }).click();
  await pid(102).waitFor({ state: 'detached', timeout: 20000 });
  check(true, 'ending a process removes it');
  await snap('process-ended');

  // Launching an app adds its process.
  const launched = await api(58, ['com.example.maps']);
  check(launched.Status === 0 && launched.Data?.Pid > 0, `the launch answers its process (${JSON.stringify(launched).slice(0, 160)})`);
  await page.reload();
  await pid(launched.Data?.Pid).waitFor({ timeout: 20000 });
  check((await rowOf('com.example.maps').count()) === 1, 'the launched app is listed as a process');
  await snap('process-launched');

  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
} catch (e) {
  checks.failures++;
  console.error(`FAIL: ${e instanceof Error ? e.stack : e}`);
} finally {
  await finishRun({ label: 'e2e apps', checks, out, browser, children: [child, sim], home });
}
