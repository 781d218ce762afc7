// Browser test of the pages' layout against `tobrin --serve` and the device
// simulator: each page at 1280x800 and 1920x1080, in English and in Chinese,
// with long names where they strain it (an app's name, a process's path, a
// sender's address, component notes). Nothing may be cut, run into its
// neighbour or wrap where it must not, and every date is written in the one
// form of both languages; a screenshot of every page in every size and
// language goes to DIR.
//   node e2e/layout.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { apiOf, beginRun, inEveryLayout, selectFirstDevice, simRun, viewerHash, writeDataConfig } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e layout', out: 'e2e-layout', home: 'tobrin-e2e-layout-', devsim: true });

const PASSWORD = 'orchard';
const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const files = path.join(home, 'files');
execFileSync('/usr/bin/python3', [path.join(source, 'frontend/e2e/layout_fixtures.py'), files, source, PASSWORD]);
writeDataConfig(home, path.join(home, 'backups'));

// What a page's elements must keep in every layout; each returns the faults found.
const faults = {
  // The page itself never scrolls sideways, and writes no date in a locale's
  // own form (month/day/year, slashes, a 12-hour clock).
  page: () => [
    ...(document.documentElement.scrollWidth > window.innerWidth + 1 ? [`page ${document.documentElement.scrollWidth}px wide`] : []),
    ...(document.body.innerText.match(/\b\d{1,4}\/\d{1,2}\/\d{1,4}\b|\d:\d\d(:\d\d)?\s?[AP]M\b|[上下]午\d/g) ?? []).map((d) => `a date in another form: ${d}`),
  ],
  // Each element shows its whole text: nothing hidden past its box (a box
  // that clips hides even one pixel behind an ellipsis).
  whole: (sel) =>
    [...document.querySelectorAll(sel)]
      .filter((e) => e.getClientRects().length > 0 && e.scrollWidth > e.clientWidth + (getComputedStyle(e).overflowX === 'visible' ? 1 : 0))
      .map((e) => `${sel} cut: ${e.textContent.trim().slice(0, 40)} (${e.scrollWidth} > ${e.clientWidth})`),
  // Each element stays on one line.
  oneLine: (sel) =>
    [...document.querySelectorAll(sel)]
      .filter((e) => new Set([...e.getClientRects()].map((r) => Math.round(r.top))).size > 1)
      .map((e) => `${sel} wraps: ${e.textContent.trim().slice(0, 40)}`),
  // The children of each element sit side by side on one row.
  oneRow: (sel) =>
    [...document.querySelectorAll(sel)]
      .filter((e) => new Set([...e.children].map((c) => Math.round(c.getBoundingClientRect().top))).size > 1)
      .map((e) => `${sel} breaks into rows: ${e.textContent.trim().slice(0, 40)}`),
  // Each element lies inside the nearest ancestor matching `within`.
  inside: ([sel, within]) =>
    [...document.querySelectorAll(sel)]
      .filter((e) => {
        const box = e.closest(within)?.getBoundingClientRect();
        const r = e.getBoundingClientRect();
        return box && r.width > 0 && (r.left < box.left - 1 || r.right > box.right + 1);
      })
      .map((e) => `${sel} leaves ${within}: ${e.textContent.trim().slice(0, 40)}`),
  // In each row, the first element's text (as far as its box shows it) ends
  // before the second's begins.
  apart: ([row, first, second]) =>
    [...document.querySelectorAll(row)]
      .filter((r) => {
        const textRight = (e) => {
          const range = document.createRange();
          range.selectNodeContents(e);
          const box = e.getBoundingClientRect();
          const clips = getComputedStyle(e).overflowX !== 'visible';
          return clips ? Math.min(range.getBoundingClientRect().right, box.right) : range.getBoundingClientRect().right;
        };
        const a = r.querySelector(first);
        const b = r.querySelector(second);
        return a && b && textRight(a) > b.getBoundingClientRect().left + 0.5;
      })
      .map((r) => `${first} runs into ${second}: ${r.textContent.trim().slice(0, 40)}`),
  // Each element shows at least one date, all of the one form.
  dated: (sel) =>
    [...document.querySelectorAll(sel)]
      .filter((e) => !/\b\d{4}-\d\d-\d\d( \d\d:\d\d(:\d\d)?)?\b/.test(e.innerText))
      .map((e) => `${sel} shows no date of the one form: ${e.innerText.trim().slice(0, 60)}`),
  // Each element is exactly `size` pixels square.
  square: ([sel, size]) =>
    [...document.querySelectorAll(sel)]
      .filter((e) => {
        const r = e.getBoundingClientRect();
        return Math.abs(r.width - size) > 0.5 || Math.abs(r.height - size) > 0.5;
      })
      .map((e) => `${sel} is ${e.getBoundingClientRect().width}x${e.getBoundingClientRect().height}`),
};

await simRun({ label: 'e2e layout', opt, home, out, simArgs: ['--scenario', path.join(files, 'scenario.yaml')] }, async (ctx) => {
  const { check, page, pageErrors, snap, go } = ctx;
  const api = apiOf(page);
  const selected = await selectFirstDevice(api);
  check(selected.Status === 0, `the simulated device is selected (${selected.Error})`);

  // Looks at the page in every layout: `rules` are [fault, argument, how many
  // elements at least]. A dialog is opened in each layout by `open` and closed
  // by `close` (the header's language menu lies under it).
  const look = async (name, rules, { open, close } = {}) => {
    await inEveryLayout(page, async (tag) => {
      await open?.();
      const found = await page.evaluate(`(${faults.page})()`);
      for (const [fault, arg, least] of rules) {
        const sel = Array.isArray(arg) ? arg[0] : arg;
        const count = await page.locator(sel).count();
        if (count < least) found.push(`${sel}: ${count} of at least ${least}`);
        found.push(...(await page.evaluate(`(${faults[fault]})(${JSON.stringify(arg)})`)));
      }
      check(found.length === 0, `${name} at ${tag} ${found.length ? found.join(' | ') : 'keeps its layout'}`);
      await snap(`${name}-${tag}`);
      await close?.();
    });
  };

  // A failure leaves a picture of the page it met.
  try {
    // The device's information: notes (maker and date) stay whole beside their serials; the device's clock.
    await go('/device/devices');
    await page.locator('[data-test=devices-page] .el-tabs__item').nth(1).click();
    await page.locator('[data-test=card-battery] .row__note').first().waitFor({ timeout: 20000 });
    await look('device-information', [['oneLine', '.row__note', 3], ['inside', ['.row__value', '.card'], 10], ['dated', '[data-test=card-device]', 1]]);

    // The common tools and the location dialog.
    await page.locator('[data-test=devices-page] .el-tabs__item').nth(0).click();
    await page.locator('[data-test=device-tools]').waitFor({ timeout: 10000 });
    await look('device-tools', [['inside', ['.tools__title', '.tools__card'], 5]]);
    const location = page.locator('.location-dialog');
    await look('location-dialog', [['inside', ['.location-dialog .el-form-item', '.location-dialog'], 4], ['oneLine', '.location-dialog .el-radio', 3]], {
      open: async () => {
        await page.locator('[data-test=tool-location]').click();
        await location.waitFor({ state: 'visible', timeout: 5000 });
      },
      close: async () => {
        await location.locator('.el-dialog__headerbtn').click();
        await location.waitFor({ state: 'hidden', timeout: 5000 });
      },
    });

    // Apps: an icon keeps its size beside a long name.
    await go('/device/app-admin/user-app');
    await page.locator('[data-test=app-icon]').nth(1).waitFor({ timeout: 20000 });
    await look('user-apps', [['square', ['[data-test=app-icon]', 32], 2], ['inside', ['[data-test=app-name]', 'td'], 2]]);

    // System files: the disabled actions and why.
    await go('/device/file-admins/system-file');
    await page.locator('[data-test=system-files-note]').waitFor({ timeout: 10000 });
    const listingBox = page.locator('.tobrin-error-box');
    if (await listingBox.waitFor({ timeout: 3000 }).then(() => true, () => false)) await listingBox.locator('.el-message-box__btns button').click();
    await look('system-files', [['inside', ['.files__bar .el-button', '.files__bar'], 5], ['whole', '[data-test=system-files-note]', 1]]);

    // Processes: every column in view, the whole path in its cell.
    await go('/device/process');
    await page.locator('[data-test=process-path]').first().waitFor({ timeout: 20000 });
    await look('processes', [
      ['inside', ['[data-test=process-path]', '.el-table'], 2],
      ['whole', '[data-test=process-page] .el-table__body-wrapper .el-scrollbar__wrap', 1],
      ['oneLine', '[data-test=process-started]', 1],
    ]);

    // Console: the line limit's choice reads whole.
    await go('/device/console-log');
    await page.locator('[data-test=console-limit]').waitFor({ timeout: 10000 });
    await look('console', [['whole', '[data-test=console-limit] .el-select__placeholder', 1], ['inside', ['.console__bar > *', '.console__bar'], 6]]);

    // Backup: a long app row of the partial-backup dialog stays inside it.
    await go('/device/backup-restore');
    const partial = page.locator('[data-test=backup-partial-dialog]');
    await look('partial-backup', [['inside', ['[data-test^=backup-app-] .el-checkbox__label', '.el-dialog__body'], 2], ['whole', '[data-test^=backup-app-] .el-checkbox__label', 2]], {
      open: async () => {
        await page.locator('[data-test=backup-partial]').click();
        await partial.locator('[data-test="backup-app-com.example.fieldnotes"]').waitFor({ timeout: 60000 });
      },
      close: async () => {
        await page.keyboard.press('Escape');
        await partial.waitFor({ state: 'hidden', timeout: 5000 });
      },
    });

    // Keychain: the All / Logins / Wi-Fi switch on one line.
    const tree = path.join(files, 'rec_unback');
    await page.goto(new URL(`/${viewerHash(tree, 'keychain', '&encrypted=1')}`, page.url()).href);
    const pwd = page.locator('[data-test=keychain-password-dialog]');
    await pwd.waitFor({ state: 'visible', timeout: 20000 });
    await pwd.locator('input').fill(PASSWORD);
    await pwd.locator('[data-test=keychain-password-ok]').click();
    await page.locator('[data-test=keychain-row]').first().waitFor({ timeout: 20000 });
    await look('keychain', [['oneRow', '.keychain-view__modes', 1], ['oneLine', '.keychain-view__modes .el-radio-button__inner', 3]]);

    // Accounts, permissions and calls: their times, and the health week's title.
  const personal = async (kind, rows) => {
    await page.goto(new URL(`/${viewerHash(tree, kind)}`, page.url()).href);
    await page.locator('[data-test=records-row]').nth(rows - 1).waitFor({ timeout: 20000 });
    await look(kind, [['inside', ['[data-test=records-row] small', '[data-test=records-row]'], rows], ['dated', '[data-test=records-row] small', 1]]);
  };
  await personal('tcc', 3);
  await personal('callhistory', 3);
  await page.goto(new URL(`/${viewerHash(tree, 'health')}`, page.url()).href);
  await page.locator('[data-test=health-card-stepCount]').click();
  await page.locator('[data-test=health-period-week]').click();
  await look('health-week', [['dated', '[data-test=health-period-title]', 1], ['oneLine', '[data-test=health-period-title]', 1]]);

  // Messages: a long sender never runs into the conversation's date.
    await page.goto(new URL(`/${viewerHash(path.join(files, 'messages'), 'sms')}`, page.url()).href);
    await page.locator('[data-test=sms-conversation]').nth(2).waitFor({ timeout: 20000 });
    await look('messages', [['apart', ['[data-test=sms-conversation]', '[data-test=sms-peer]', '[data-test=sms-day]'], 3], ['whole', '[data-test=sms-day]', 3]]);
  await page.locator('[data-test=sms-conversation]').first().click();
  await look('messages-thread', [['dated', '[data-test=sms-message]', 1], ['inside', ['.sms-pane__head', '.sms-pane__thread'], 1]]);

    check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
  } catch (e) {
    await snap('failure');
    throw e;
  }
});
