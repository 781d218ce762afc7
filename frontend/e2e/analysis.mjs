// Browser test of the data-analysis pages against `tobrin --serve` and the
// device simulator (`tobrin-devsim`): no data before the first refresh, the
// refresh that pulls the device's archives and shows the latest date, the
// battery page's charts and key figures, the other eight pages over the same day,
// and the battery page on the day of a system update.
//   node e2e/analysis.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
// Screenshots per step under DIR. Exit status 0 = pass.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { beginRun, launchBrowser, makeChecks, openPage, startSimAndProgram, finishRun } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e analysis', out: 'e2e-analysis-artifacts', home: 'tobrin-e2e-analysis-', devsim: true });

const files = path.join(home, 'files');
const dataDir = path.join(home, 'data');
execFileSync('/usr/bin/python3', [new URL('./analysis_fixtures.py', import.meta.url).pathname, files]);
fs.mkdirSync(path.join(home, 'tobrin'));
fs.writeFileSync(path.join(home, 'tobrin', 'config.yaml'), `version: 2\ndataPath: ${JSON.stringify(dataDir)}\n`);

const checks = makeChecks();
const { check } = checks;
const { sim, child, startUrl } = await startSimAndProgram({
  devsim: opt.devsim,
  binary: opt.binary,
  home,
  out,
  scenario: path.join(files, 'scenario.yaml'),
  env: { TOBRIN_PAIR_RECORD_DIR: path.join(home, 'records') },
});

let browser;
try {
  browser = await launchBrowser(opt.chromium);
  const { page, pageErrors, snap } = await openPage(browser, out, 400);
  const go = (route) => page.goto(new URL(`/#${route}`, page.url()).href);
  const errorBox = page.locator('.tobrin-error-box');
  // The picker may put the attribute on its input or around it.
  const DATE_INPUT = 'input[data-test=analysis-date], [data-test=analysis-date] input';
  const dateInput = page.locator(DATE_INPUT).first();

  await page.goto(await startUrl);
  await page.locator('[data-test=header]').waitFor({ timeout: 20000 });
  await page.locator('[data-test=devices-page] .el-tabs').waitFor({ timeout: 20000 });

  // 1. Before the first refresh: the catalogue's message, the picker disabled, no chart.
  await go('/device/data-analysis');
  await page.locator('[data-test=analysis-page]').waitFor({ timeout: 10000 });
  check(page.url().endsWith('/device/data-analysis/battery'), `the section opens on its battery page (${page.url()})`);
  check((await page.locator('[data-test=analysis-title]').innerText()) === 'Battery & Charging', 'the battery page title');
  await errorBox.waitFor({ state: 'visible', timeout: 15000 });
  const before = await errorBox.innerText();
  check(before.includes('No data found. Click "Refresh" to fetch data first.'), `no data before a refresh (${before})`);
  await snap('no-data-before-refresh');
  await page.locator('.el-message-box').getByRole('button', { name: 'Confirm' }).click();
  check(await dateInput.isDisabled(), 'the date picker is disabled without dates');
  check(await page.locator('[data-test=analysis-empty]').isVisible(), 'the page shows no data');

  // 2. Refresh: the device's archives come in and the latest date shows.
  await page.locator('[data-test=analysis-refresh]').click();
  await page.locator('[data-test=battery-page]').waitFor({ timeout: 60000 });
  const date = await dateInput.inputValue();
  check(date === '2024-05-01', `the latest date is shown after the refresh (${date})`);
  await page.locator('[data-test=chart-level] canvas').first().waitFor({ timeout: 10000 });
  for (const chart of ['level', 'temperature', 'current', 'voltage']) {
    check(await page.locator(`[data-test=chart-${chart}] canvas`).count() > 0, `the ${chart} chart is drawn`);
  }
  const kpi = async (name) => (await page.locator(`[data-test=kpi-${name}] .kpi__value`).innerText()).trim();
  check((await kpi('temperature')) === '36.4 °C', `peak temperature from the device's rows (${await kpi('temperature')})`);
  check((await kpi('charging')) === '1480 mA', `peak charging current (${await kpi('charging')})`);
  check(/^\d+–\d+ mV$/.test(await kpi('voltage')), `voltage range in whole millivolts (${await kpi('voltage')})`);
  check(!(await errorBox.isVisible()), 'no error after the refresh');
  await snap('battery-after-refresh');

  // 3. App & Energy: user apps ranked by energy, foreground and background time, traffic.
  const labels = async (chart) => (await page.locator(`[data-test=${chart}]`).getAttribute('data-labels')) ?? '';
  const drawn = async (chart) => (await page.locator(`[data-test=${chart}] canvas`).count()) > 0;
  await go('/device/data-analysis/app-energy');
  await page.locator('[data-test=app-energy-page] [data-test=chart-app-energy] canvas').waitFor({ timeout: 20000 });
  check((await page.locator('[data-test=analysis-title]').innerText()) === 'App & Energy', 'the app & energy page title');
  check((await labels('chart-app-energy')) === 'Chat|Maps', `energy of the user apps only (${await labels('chart-app-energy')})`);
  check((await labels('chart-app-foreground')) === 'Chat|Maps', `foreground ranking (${await labels('chart-app-foreground')})`);
  check((await labels('chart-app-background')) === 'Maps|Chat', `background ranking (${await labels('chart-app-background')})`);
  check((await labels('chart-app-traffic')).split('|')[0] === 'Chat', `traffic ranking (${await labels('chart-app-traffic')})`);
  for (const chart of ['chart-app-energy', 'chart-app-foreground', 'chart-app-background', 'chart-app-traffic']) {
    check(await drawn(chart), `${chart} is drawn`);
  }
  await snap('app-energy');

  // 4. CPU / Process / Memory: per-hour load and storage, processes ranked.
  await go('/device/data-analysis/cpu-process');
  await page.locator('[data-test=cpu-process-page] [data-test=chart-cpu-top] canvas').waitFor({ timeout: 20000 });
  check((await labels('chart-cpu-top')) === 'Chat|Media Services', `CPU ranking (${await labels('chart-cpu-top')})`);
  check((await labels('chart-cpu-memory')) === 'Maps|Chat', `memory ranking by the highest sample (${await labels('chart-cpu-memory')})`);
  check((await labels('chart-cpu-storage')) === 'Media Services|Chat', `storage ranking (${await labels('chart-cpu-storage')})`);
  for (const chart of ['chart-cpu-hourly', 'chart-cpu-io-hourly']) check(await drawn(chart), `${chart} is drawn`);
  await snap('cpu-process');

  // 5. Sleep & Wake: wakes by reason, lock states and unlocks per hour.
  await go('/device/data-analysis/system-notify');
  await page.locator('[data-test=sleep-page] [data-test=chart-sleep-wakes] canvas').waitFor({ timeout: 20000 });
  check((await page.locator('[data-test=analysis-title]').innerText()) === 'Sleep & Wake', 'the sleep & wake page title');
  check((await labels('chart-sleep-wakes')) === 'wifibt|rtc', `wakes by their reasons (${await labels('chart-sleep-wakes')})`);
  for (const chart of ['chart-sleep-states', 'chart-sleep-unlocks']) check(await drawn(chart), `${chart} is drawn`);
  await snap('sleep-wake');

  // 6. Push & Notifications: pushes of the user app, system topics, priorities.
  await go('/device/data-analysis/cloud-sync');
  await page.locator('[data-test=push-page] [data-test=chart-push-apps] canvas').waitFor({ timeout: 20000 });
  check((await labels('chart-push-apps')) === 'Chat', `pushes of user apps only (${await labels('chart-push-apps')})`);
  check((await labels('chart-push-notifications')) === 'Chat', `notifications of user apps, named (${await labels('chart-push-notifications')})`);
  check((await labels('chart-push-topics')) === 'com.apple.madrid', `sent pushes by topic (${await labels('chart-push-topics')})`);
  check((await labels('chart-push-priority')) === 'High|Normal', `priorities (${await labels('chart-push-priority')})`);
  for (const chart of ['chart-push-hourly', 'chart-push-reconnects']) check(await drawn(chart), `${chart} is drawn`);
  check(!(await drawn('chart-push-icloud')), 'no iCloud chart without its rows');
  // The cards' grid: two to a row, a wide one alone on its row.
  const width = async (test) => (await page.locator(`[data-test=${test}]`).boundingBox()).width;
  const [gridWidth, wideWidth, cardWidth] = [await width('push-page'), await width('chart-push-hourly'), await width('chart-push-apps')];
  check(Math.abs(wideWidth - gridWidth) < 1 && cardWidth > 0.4 * gridWidth && cardWidth < 0.5 * gridWidth,
        `a wide card fills the row, the others take half (${wideWidth}, ${cardWidth} of ${gridWidth})`);
  await snap('push-notifications');

  // 7. Display / AV: brightness, light, screen-on time and wakes, audio routes, camera use.
  await go('/device/data-analysis/display-av');
  await page.locator('[data-test=display-page] [data-test=chart-display-brightness] canvas').waitFor({ timeout: 20000 });
  check((await page.locator('[data-test=analysis-title]').innerText()) === 'Display / AV', 'the display / AV page title');
  check((await labels('chart-display-audio')) === 'Speaker|Headphones', `audio routes by use (${await labels('chart-display-audio')})`);
  check((await labels('chart-display-camera')) === 'Chat', `camera use of the user app (${await labels('chart-display-camera')})`);
  for (const chart of ['chart-display-ambient', 'chart-display-screen-on', 'chart-display-wakes']) check(await drawn(chart), `${chart} is drawn`);
  await snap('display-av');

  // 8. Wireless / Network: traffic split, scans, cellular state, network-active apps, scan sources.
  const choose = async (select, option) => {
    await page.locator(`[data-test=${select}]`).click();
    await page.locator('.el-select-dropdown__item:visible').filter({ hasText: option }).first().click();
  };
  await go('/device/data-analysis/wireless');
  await page.locator('[data-test=wireless-page] [data-test=chart-wireless-traffic] canvas').waitFor({ timeout: 20000 });
  check((await page.locator('[data-test=analysis-title]').innerText()) === 'Wireless / Network', 'the wireless page title');
  check((await labels('chart-wireless-active-apps')) === 'Maps|Chat', `network-active user apps by share (${await labels('chart-wireless-active-apps')})`);
  check((await labels('chart-wireless-scan-sources')) === 'locationd|weatherd', `scan sources without the total (${await labels('chart-wireless-scan-sources')})`);
  for (const chart of ['chart-wireless-scans', 'chart-wireless-cellular']) check(await drawn(chart), `${chart} is drawn`);
  await snap('wireless');

  // 9. Location / Sensors: technologies, one app's requests once chosen, accuracy, movement, GPS.
  await go('/device/data-analysis/location-sensor');
  await page.locator('[data-test=location-page] [data-test=chart-location-tech] canvas').waitFor({ timeout: 20000 });
  check((await page.locator('[data-test=analysis-title]').innerText()) === 'Location / Sensors', 'the location page title');
  check((await labels('chart-location-requests')).split('|')[0] === 'Maps', `apps by location requests (${await labels('chart-location-requests')})`);
  const hint = await page.locator('[data-test=chart-location-requests] .el-empty__description').innerText();
  check(hint.trim() === 'Select an app to view location request records', `the request chart asks for an app (${hint})`);
  check((await labels('chart-location-accuracy')) === 'Within 10 m|Within 100 m|Within 3 km', `accuracy classes (${await labels('chart-location-accuracy')})`);
  for (const chart of ['chart-location-movement', 'chart-location-gps']) check(await drawn(chart), `${chart} is drawn`);
  await choose('location-app', 'Maps');
  await page.locator('[data-test=chart-location-requests] canvas').first().waitFor({ timeout: 10000 });
  await snap('location-sensors');

  // 10. Resource Usage Analysis: empty until an app is chosen, then its figures; a hardware node's energy.
  await go('/device/data-analysis/app-detail');
  await page.locator('[data-test=app-detail-page]').waitFor({ timeout: 20000 });
  await page.waitForFunction(() => (document.querySelector('[data-test=app-detail-app]')?.getAttribute('data-labels') ?? '') !== '', null, { timeout: 20000 });
  check((await page.locator('[data-test=analysis-title]').innerText()) === 'Resource Usage Analysis', 'the resource usage page title');
  const detailEmpty = await page.locator('[data-test=app-detail-empty] .el-empty__description').innerText();
  check(detailEmpty.trim() === 'Select an app or hardware at the top to analyze', `empty until something is chosen (${detailEmpty})`);
  const listed = await page.locator('[data-test=app-detail-app]').getAttribute('data-labels');
  check(listed === 'Chat|Maps', `the user apps by total time (${listed})`);
  await choose('app-detail-app', 'Chat');
  await page.locator('[data-test=chart-detail-usage] canvas').waitFor({ timeout: 10000 });
  const detailKpi = async (name) => (await page.locator(`[data-test=kpi-detail-${name}] .kpi__value`).innerText()).trim();
  check((await detailKpi('foreground')) === '240 min', `Chat's foreground time (${await detailKpi('foreground')})`);
  check((await detailKpi('notifications')) === '9', `Chat's notifications (${await detailKpi('notifications')})`);
  check((await labels('chart-detail-hardware')) === 'CPU', `Chat's energy by hardware (${await labels('chart-detail-hardware')})`);
  for (const chart of ['chart-detail-cpu', 'chart-detail-storage', 'chart-detail-network', 'chart-detail-energy', 'chart-detail-memory', 'chart-detail-use']) {
    check(await drawn(chart), `${chart} is drawn`);
  }
  await snap('app-detail-app');
  await page.locator('[data-test=app-detail-mode]').getByText('Hardware').click();
  await choose('app-detail-hardware', 'CPU');
  await page.locator('[data-test=chart-hardware-apps] canvas').waitFor({ timeout: 10000 });
  const cpuApps = (await labels('chart-hardware-apps')).split('|');
  check(cpuApps.includes('Chat') && cpuApps.includes('Maps') && cpuApps.indexOf('Chat') < cpuApps.indexOf('Maps'), `CPU energy by app (${cpuApps})`);
  check((await labels('chart-hardware-breakdown')) === 'CPU', `the day's energy by hardware (${await labels('chart-hardware-breakdown')})`);
  await snap('app-detail-hardware');

  // 11. Back on the battery page, the earlier date through the picker's enabled day.
  await go('/device/data-analysis/battery');
  await page.locator('[data-test=chart-level] canvas').first().waitFor({ timeout: 20000 });
  await dateInput.click();
  await page.locator('.el-picker-panel').waitFor({ state: 'visible', timeout: 5000 });
  await snap('picker-enabled-days');
  const enabled = await page.locator('.el-date-table td.available:not(.disabled)').allInnerTexts();
  check(JSON.stringify(enabled.map((d) => d.trim())) === '["1"]', `only the days with data are enabled in May (${enabled})`);
  await page.locator('.el-date-table td.prev-month:not(.disabled)').filter({ hasText: '30' }).first().click();
  await page.waitForFunction((sel) => document.querySelector(sel)?.value === '2024-04-30', DATE_INPUT, { timeout: 10000 });
  await page.locator('[data-test=chart-level] canvas').first().waitFor({ timeout: 10000 });
  await snap('battery-earlier-date');

  // 12. The earlier day has no app rows: every chart of the page says so.
  await go('/device/data-analysis/app-energy');
  await page.locator('[data-test=app-energy-page]').waitFor({ timeout: 20000 });
  await page.waitForFunction(() => document.querySelectorAll('[data-test=app-energy-page] .el-empty').length === 4, null, { timeout: 20000 });
  const empties = await page.locator('[data-test=app-energy-page] .el-empty__description').allInnerTexts();
  check(empties.every((e) => e.trim() === 'No data'), `the charts of a day without app rows say No data (${empties})`);
  await snap('app-energy-no-rows');
  await go('/device/data-analysis/app-detail');
  await page.locator('[data-test=app-detail-empty]').waitFor({ timeout: 20000 });
  check((await page.locator('[data-test=app-detail-app]').getAttribute('data-labels')) === '', 'no apps to choose on a day without app rows');
  await snap('app-detail-no-rows');

  // 13. The day of a system update (the 28th): the new system's afternoon is drawn, its charge counts
  // and the day does not end at the old system's last sample.
  await go('/device/data-analysis/battery');
  await page.locator('[data-test=chart-level] canvas').first().waitFor({ timeout: 20000 });
  await dateInput.click();
  await page.locator('.el-picker-panel').waitFor({ state: 'visible', timeout: 5000 });
  await page.locator('.el-date-table td.available:not(.disabled)').filter({ hasText: /^\s*28\s*$/ }).first().click();
  await page.waitForFunction((sel) => document.querySelector(sel)?.value === '2024-04-28', DATE_INPUT, { timeout: 10000 });
  const eventually = async (probe, ms = 15000) => {
    for (const until = Date.now() + ms; Date.now() < until; await page.waitForTimeout(250)) if (await probe()) return true;
    return probe();
  };
  check(await eventually(async () => (await kpi('charging')) === '2100 mA'), `the afternoon's charge on the update day (${await kpi('charging')})`);
  // Share of the plot's pixel columns between two hours of the day that hold the level line's colour.
  const lineShare = (fromHour, toHour) =>
    page.evaluate(([from, to]) => {
      const canvas = document.querySelector('[data-test=chart-level] canvas');
      if (!canvas) return 0;
      const scale = canvas.width / canvas.clientWidth;
      const [left, right, top, bottom] = [48 * scale, canvas.width - 24 * scale, 24 * scale, canvas.height - 32 * scale];
      const x0 = Math.round(left + ((right - left) * from) / 24);
      const x1 = Math.round(left + ((right - left) * to) / 24);
      const h = Math.round(bottom - top);
      const px = canvas.getContext('2d').getImageData(x0, Math.round(top), x1 - x0, h).data;
      const line = (i) => Math.abs(px[i] - 0x54) < 40 && Math.abs(px[i + 1] - 0x70) < 40 && Math.abs(px[i + 2] - 0xc6) < 40;
      let hit = 0;
      for (let x = 0; x < x1 - x0; x++) {
        for (let y = 0; y < h; y++) {
          if (line((y * (x1 - x0) + x) * 4)) {
            hit++;
            break;
          }
        }
      }
      return hit / (x1 - x0);
    }, [fromHour, toHour]);
  check(await eventually(async () => (await lineShare(1, 12)) > 0.9), `the morning's level is drawn (${await lineShare(1, 12)})`);
  check(await eventually(async () => (await lineShare(14, 23)) > 0.9), `the afternoon's level is drawn (${await lineShare(14, 23)})`);
  check(!(await page.locator('[data-test=analysis-hint]').isVisible()), 'no early data end on the update day');
  await snap('battery-update-day');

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
  await finishRun({ label: 'e2e analysis', checks, out, browser, children: [child, sim], home });
}
