// Browser test of the content viewer's keychain, health, accounts, privacy,
// calls and Safari views against `tobrin --serve` and the device simulator
// (the apps' names and icons), on a generated tree of an encrypted record:
//   node e2e/personal.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
// The keychain asks for the password (blank, wrong, right; not again while
// the page lives), lists logins and Wi-Fi networks with modes, reveals a
// secret and confirms its export; health cards open a daily chart (the day
// sums of the fixture, one source per slot) with its week, month and year
// views, and an ECG trace; accounts show
// the device's app name and icon; permissions, calls, bookmarks, history
// and tabs. Screenshots per step under DIR. Exit status 0 = pass.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeDialogScript } from './dialog_script.mjs';
import {
  apiOf,
  beginRun,
  finishRun,
  launchBrowser,
  makeChecks,
  openPage,
  selectFirstDevice,
  startSimAndProgram,
  viewerHash,
  writeDataConfig,
} from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e personal data', out: 'e2e-personal', home: 'tobrin-e2e-personal-', devsim: true });

const PASSWORD = 'orchard';
const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const files = path.join(home, 'files');
const daySums = JSON.parse(
  execFileSync('/usr/bin/python3', [path.join(source, 'frontend/e2e/personal_fixtures.py'), files, source, PASSWORD]).toString(),
);
const tree = path.join(files, 'rec_unback');
writeDataConfig(home);
const exportFile = path.join(home, 'exports', 'Keychain.csv');
fs.mkdirSync(path.dirname(exportFile));
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [{ dialog: 'save', path: exportFile }]);

const checks = makeChecks();
const { check } = checks;
const { sim, child, startUrl } = await startSimAndProgram({
  devsim: opt.devsim,
  binary: opt.binary,
  home,
  out,
  scenario: path.join(files, 'scenario.yaml'),
  env: { TOBRIN_DIALOG_SCRIPT: dialogScript, TOBRIN_PAIR_RECORD_DIR: path.join(home, 'records'), TZ: 'UTC' },
});

let browser;
try {
  browser = await launchBrowser(opt.chromium);
  const { page, pageErrors, snap } = await openPage(browser, out, 400);
  const api = apiOf(page);
  await page.goto(await startUrl);
  await page.locator('[data-test=header]').waitFor({ timeout: 20000 });
  const selected = await selectFirstDevice(api);
  check(selected.Status === 0, `the simulated device is selected (${selected.Error})`);

  // Same-document navigation: the viewer page (and the passwords it keeps) lives on.
  const open = async (kind, extra = '') => {
    await page.evaluate((h) => (window.location.hash = h), viewerHash(tree, kind, extra));
  };
  const texts = (selector) => page.locator(selector).allInnerTexts();
  const waitRows = (selector, n) =>
    page.waitForFunction(([s, k]) => document.querySelectorAll(s).length === k, [selector, n], { timeout: 20000 });

  // Keychain of the encrypted record: the password dialog first.
  await page.goto(new URL(`/${viewerHash(tree, 'keychain', '&encrypted=1')}`, page.url()).href);
  const dialog = page.locator('[data-test=keychain-password-dialog]');
  await dialog.getByText("Enter this backup's password to view Keychain.").waitFor({ timeout: 20000 });
  const passwordField = dialog.locator('input');
  const errorText = dialog.locator('[data-test=keychain-password-error]');
  await passwordField.fill('   ');
  await dialog.locator('[data-test=keychain-password-ok]').click();
  check((await errorText.innerText()) === 'Please enter the backup password', 'a blank password is refused before any call');
  await passwordField.fill('wrong one');
  await dialog.locator('[data-test=keychain-password-ok]').click();
  await errorText.getByText('Incorrect backup password').waitFor({ timeout: 60000 });
  check(await dialog.isVisible(), 'a wrong password keeps the dialog open with the error');
  await snap('keychain-wrong-password');
  await passwordField.fill(PASSWORD);
  await dialog.locator('[data-test=keychain-password-ok]').click();
  await dialog.waitFor({ state: 'hidden', timeout: 20000 });
  await waitRows('[data-test=keychain-row]', 4);
  check(true, 'the right password closes the dialog and loads the list');
  const titles = await texts('[data-test=keychain-row] .content-view__title');
  check(JSON.stringify(titles) === JSON.stringify(['forum.example', 'shop.example', 'Cafe 5G', 'Home Net']), `logins, then Wi-Fi, by title (${titles})`);
  check((await page.locator('[data-test=keychain-count]').innerText()) === '4', 'the count of the mode');
  // The field's attributes may sit on its wrapper or on the input itself.
  const searchField = page.locator('[data-test=keychain-search] input, input[data-test=keychain-search]');
  await searchField.fill('cafe');
  await waitRows('[data-test=keychain-row]', 1);
  await page.locator('[data-test=keychain-mode-wifi]').click();
  await waitRows('[data-test=keychain-row]', 2);
  check((await searchField.inputValue()) === '', 'a mode change clears the search');
  await page.locator('[data-test=keychain-row]', { hasText: 'Home Net' }).click();
  const secret = page.locator('[data-test=keychain-secret]');
  check((await secret.innerText()) === '••••••••', 'the secret is masked');
  check((await page.locator('[data-test=keychain-copy-secret]').count()) === 0, 'a masked secret cannot be copied');
  await page.locator('[data-test=keychain-reveal]').click();
  check((await secret.innerText()) === 'wifi-secret-1', 'revealed, the decrypted secret');
  await snap('keychain-wifi-revealed');

  // Export: declined first (nothing written), then confirmed.
  const exportAs = async () => {
    await page.locator('[data-test=keychain-export]').hover();
    await page.locator('[data-test=keychain-export-csv]').click();
    const box = page.locator('.el-message-box');
    await box.getByText('The exported file will contain passwords in plain text').waitFor({ timeout: 10000 });
    return box;
  };
  let box = await exportAs();
  await snap('keychain-export-confirm');
  await box.getByRole('button', { name: 'Cancel' }).click();
  await page.waitForTimeout(500);
  check(!fs.existsSync(exportFile), 'declining the warning exports nothing');
  box = await exportAs();
  await box.getByRole('button', { name: 'Confirm' }).click();
  for (let i = 0; i < 100 && !fs.existsSync(exportFile); i++) await page.waitForTimeout(100);
  const csv = fs.existsSync(exportFile) ? fs.readFileSync(exportFile, 'utf8') : '';
  check(csv.includes('Home Net') && csv.includes('latte-42') && !csv.includes('shop.example'), 'the export holds the listed Wi-Fi items');

  // Health: cards, the daily steps (one source per slot), the ECG trace.
  await open('health');
  await page.locator('[data-test=health-card-stepCount]').waitFor({ timeout: 20000 });
  const hint = await page.locator('[data-test=health-export-hint]').innerText();
  check(hint.startsWith('Export note: Excel includes Daily, Weekly, and Monthly sheets'), `the health export note (${hint})`);
  for (const card of ['heartRate', 'sleepAnalysis', 'ecgSample'])
    check((await page.locator(`[data-test=health-card-${card}]`).count()) === 1, `a ${card} card`);
  await page.locator('[data-test=health-card-stepCount]').click();
  await waitRows('[data-test=health-bars] rect', Object.keys(daySums).length);
  const barTitles = () => page.locator('[data-test=health-bars] rect title').allTextContents();
  const sumsOf = (dates) => dates.map((d) => `${d}: ${daySums[d]}`);
  const bars = await barTitles();
  check(JSON.stringify(bars) === JSON.stringify(sumsOf(Object.keys(daySums).sort())), `daily step bars, oldest first (${bars})`);
  // Week, month and year: the latest first, then back over the periods that hold days.
  const periodShown = async () => ({
    title: (await page.locator('[data-test=health-period-title]').innerText()).replace(/\s+/g, ' '),
    labels: (await page.locator('[data-test=health-slot-label]').allTextContents()).length,
    bars: await barTitles(),
  });
  const stepBack = async (title) => {
    await page.locator('[data-test=health-period-prev]').click();
    await page.locator('[data-test=health-period-title]', { hasText: title }).waitFor({ timeout: 10000 });
  };
  const same = (got, want, what) => check(JSON.stringify(got) === JSON.stringify(want), `${what} (${JSON.stringify(got)})`);
  await page.locator('[data-test=health-period-week]').click();
  same(await periodShown(), { title: '2025-03-03 – 2025-03-09', labels: 7, bars: sumsOf(['2025-03-03', '2025-03-04', '2025-03-05']) }, 'the latest week, Monday to Sunday');
  check(await page.locator('[data-test=health-period-next]').isDisabled(), 'no week after the latest');
  await snap('health-steps-week');
  await stepBack('2025-02-24');
  same(await periodShown(), { title: '2025-02-24 – 2025-03-02', labels: 7, bars: sumsOf(['2025-03-01', '2025-03-02']) }, 'the week before, across the month');
  await stepBack('2024-12-30');
  same(await periodShown(), { title: '2024-12-30 – 2025-01-05', labels: 7, bars: sumsOf(['2024-12-30']) }, 'back over the empty weeks to the one across the new year');
  check(await page.locator('[data-test=health-period-prev]').isDisabled(), 'no week before the first');
  await page.locator('[data-test=health-period-month]').click();
  same(
    await periodShown(),
    { title: 'March 2025', labels: 31, bars: sumsOf(['2025-03-01', '2025-03-02', '2025-03-03', '2025-03-04', '2025-03-05']) },
    'the latest month, a bar a day',
  );
  await snap('health-steps-month');
  await stepBack('December 2024');
  same(await periodShown(), { title: 'December 2024', labels: 31, bars: sumsOf(['2024-12-30']) }, 'the month before that holds days');
  await page.locator('[data-test=health-period-year]').click();
  const march = ['01', '02', '03', '04', '05'].reduce((s, d) => s + daySums[`2025-03-${d}`], 0);
  same(await periodShown(), { title: '2025', labels: 12, bars: [`2025-03: ${march}`] }, "the latest year: each month's days added up");
  await page.locator('[data-test=health-bars] rect').click();
  await page.locator('[data-test=health-bars] rect.health-view__bar--on').waitFor({ timeout: 10000 });
  check((await page.locator('[data-test=health-samples]').count()) === 0, "a month's bar lists no samples");
  await snap('health-steps-year');
  await stepBack('2024');
  same(await periodShown(), { title: '2024', labels: 12, bars: ['2024-12: 400'] }, 'the year before');
  await page.locator('[data-test=health-period-day]').click();
  await waitRows('[data-test=health-bars] rect', Object.keys(daySums).length);
  await page.locator('[data-test=health-bars] rect').last().click();
  await waitRows('[data-test=health-sample]', 2);
  check(true, "the day's samples are listed (the watch's count and the phone's later one)");
  const hourX = (await page.locator('[data-test=health-hour-mark]').evaluateAll((ms) => ms.map((m) => m.getAttribute('cx')))).sort();
  check(JSON.stringify(hourX) === JSON.stringify(['235', '260']), `the day's samples plotted at 09:00 and 10:00 (${hourX})`);
  await snap('health-steps');
  // An average kind's day: average, minimum and maximum; a night: time per stage.
  const dayFacts = async (card, name) => {
    await page.locator(`[data-test=health-card-${card}]`).click();
    await page.locator('[data-test=health-daily] h3', { hasText: name }).waitFor({ timeout: 20000 });
    await page.locator('[data-test=health-bars] rect').last().click();
    await page.locator('[data-test=health-day-facts]').waitFor({ timeout: 20000 });
    return page.locator('[data-test=health-day-facts] span').allTextContents();
  };
  const heart = await dayFacts('heartRate', 'Heart');
  const figure = (label) => Number((heart.find((f) => f.startsWith(label)) ?? '').split(' ')[1]);
  check(
    heart.length === 3 && figure('Min') < figure('Average') && figure('Average') < figure('Max'),
    `the heart rate day's average between its minimum and maximum (${heart.join(' | ')})`,
  );
  await snap('health-heart-day');
  const night = await dayFacts('sleepAnalysis', 'Sleep');
  check(
    JSON.stringify(night.map((f) => f.trim())) === JSON.stringify(['Deep 1 h 0 min', 'Core 1 h 0 min', 'REM 1 h 0 min', 'Awake 1 h 0 min']),
    `the night's time per sleep stage (${night.join(' | ')})`,
  );
  await snap('health-sleep-night');
  await page.locator('[data-test=health-card-ecgSample]').click();
  await page.locator('[data-test=health-ecg-trace]').waitFor({ timeout: 20000 });
  const head = await page.locator('[data-test=health-ecg-trace] .health-view__trace-head').innerText();
  check(head.includes('72 bpm'), `the ECG's rounded heart rate (${head})`);
  const points = await page.locator('[data-test=health-ecg-trace] polyline').getAttribute('points');
  const ys = (points ?? '').split(' ').map((p) => Number(p.split(',')[1]));
  check(ys.length === 1200 && Math.min(...ys) === 0 && Math.max(...ys) === 100, `a trace of 1200 points scaled to its range (${ys.length})`);
  await snap('health-ecg');

  // Accounts: the device's name and icon of the owning app.
  await open('accounts');
  await waitRows('[data-test=records-row]', 2);
  await page.waitForFunction(() => [...document.querySelectorAll('[data-test=records-row] img.app-icon')].some((i) => i.naturalWidth === 40), null, { timeout: 20000 });
  check(true, "the mail account shows its app's icon");
  // The other account's app has a picture that does not decode: the row keeps its initial.
  const icloud = page.locator('[data-test=records-row]', { hasText: 'iCloud' });
  await icloud.locator('.app-icon--none').waitFor({ timeout: 20000 });
  check((await icloud.locator('img').count()) === 0, 'an icon that does not load gives way to the placeholder');
  await page.locator('[data-test=records-row]', { hasText: 'Work mail' }).click();
  const account = await page.locator('[data-test=account-detail]').innerText();
  check(account.includes('Mail Pro') && account.includes('ann@work.example') && account.includes('IMAP'), `the account's detail (${account.replace(/\n/g, ' | ')})`);
  await page.waitForFunction(() => (document.querySelector('[data-test=account-DATA_ACCOUNT_BUNDLE] img')?.naturalWidth ?? 0) > 0, null, { timeout: 20000 });
  check(true, 'the owning app shows with its icon in the detail');
  const copied = page.waitForRequest((r) => r.url().endsWith('/api/call/12'), { timeout: 10000 });
  await page.locator('[data-test=account-copy-DATA_ACCOUNT_USERNAME]').click();
  const copyCall = await copied.catch(() => null);
  check(copyCall?.postData() === '["ann@work.example"]', `copying the user name goes to the shell's clipboard (${copyCall?.postData()})`);
  await snap('accounts');

  // Permissions: pills by state, app names from the device.
  await open('tcc');
  await waitRows('[data-test=records-row]', 3);
  const permissions = await texts('[data-test=records-row]');
  const pill = (name) => permissions.find((r) => r.includes(name)) ?? '';
  check(permissions.filter((r) => r.includes('Snap Cam')).length === 2 && pill('Mail Pro').includes('Denied'), `permission rows (${permissions.join(' | ')})`);
  check(permissions.some((r) => r.includes('Allowed')) && permissions.some((r) => r.includes('Limited')), 'allowed and limited pills');
  await snap('permissions');

  // Calls: name or number, direction; callers without a name are listed too.
  await open('callhistory');
  await waitRows('[data-test=records-row]', 5);
  const calls = await texts('[data-test=records-row] strong');
  check(JSON.stringify([...calls].sort()) === JSON.stringify(['+1 555 0100', '+1 555 0199', 'Ann', 'Bob', 'Unknown']), `callers (${calls})`);
  await snap('calls');

  // Safari: bookmarks once each (a deleted one not), every visit, open tabs.
  await open('safari');
  await waitRows('[data-test=records-row]', 2);
  check(JSON.stringify(await texts('[data-test=records-row] strong')) === JSON.stringify(['News', 'Docs']), 'bookmarks, the duplicate once');
  await snap('safari-bookmarks');
  await open('safari-history');
  await waitRows('[data-test=records-row]', 3);
  check((await texts('[data-test=records-row] strong')).filter((t) => t === 'Trail map').length === 2, 'both visits of a page');
  await snap('safari-history');
  await open('safari-tabs');
  await waitRows('[data-test=records-row]', 2);
  const tabs = await texts('[data-test=records-row] strong');
  check(JSON.stringify([...tabs].sort()) === JSON.stringify(['Ferry times', 'Hotel']), `tabs (${tabs})`);
  await page.locator('[data-test=records-row]', { hasText: 'Hotel' }).click();
  const tabFacts = [await page.locator('[data-test=tab-DATA_SAFARI_TAB_GROUP]').innerText(), await page.locator('[data-test=tab-DATA_SAFARI_HIDDEN]').innerText()];
  check(JSON.stringify(tabFacts) === JSON.stringify(['Holiday', 'No']), `a tab's group and hidden state (${tabFacts})`);
  await snap('safari-tabs');

  // Back to the keychain: the accepted password is not asked again.
  await open('keychain', '&encrypted=1');
  await waitRows('[data-test=keychain-row]', 4);
  await page.waitForTimeout(500);
  check(!(await dialog.isVisible()), 'the keychain opens again without the dialog');
  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
} catch (e) {
  checks.failures++;
  console.error(`FAIL: ${e instanceof Error ? e.stack : e}`);
} finally {
  await finishRun({ label: 'e2e personal data', checks, out, browser, children: [child, sim], home });
}
