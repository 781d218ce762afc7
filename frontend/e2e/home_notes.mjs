// Browser test of the content viewer's installed-apps, home-screen and notes
// views against `tobrin --serve` and the device simulator (the apps' icons and
// names), on generated iPhone and iPad trees:
//   node e2e/home_notes.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
// Apps with names, versions and icons; the iPhone home screen (four columns,
// a widget, a folder, the dock, the wallpaper, a web clip by its title, a
// built-in app by its English name) and the iPad one (six columns, the
// gradient, its app list in the older grouped form); a note with a
// checklist, list marks, a table, a web link and its original picture; the notes
// document exported through the scripted save dialog, its links checked by
// Python's html.parser and the document opened with its pictures loaded.
// Screenshots per step under DIR. Exit status 0 = pass.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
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

const { opt, home, out } = beginRun({ label: 'e2e home and notes', out: 'e2e-home-notes', home: 'tobrin-e2e-home-notes-', devsim: true });

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const files = path.join(home, 'files');
execFileSync('/usr/bin/python3', [path.join(source, 'frontend/e2e/home_notes_fixtures.py'), files, source]);
const phone = path.join(files, 'phone_unback');
const pad = path.join(files, 'pad_unback');
writeDataConfig(home);
const exportDoc = path.join(home, 'exports', 'Notes.html');
const appsCsv = path.join(home, 'exports', 'apps.csv');
const homeZip = path.join(home, 'exports', 'Home Screen.zip');
fs.mkdirSync(path.dirname(exportDoc));
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [
  { dialog: 'save', path: appsCsv },
  { dialog: 'save', path: homeZip },
  { dialog: 'save', path: exportDoc },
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
  const { page, pageErrors, snap } = await openPage(browser, out, 400);
  const api = apiOf(page);
  await page.goto(await startUrl);
  await page.locator('[data-test=header]').waitFor({ timeout: 20000 });
  // The icons come from the selected device.
  const selected = await selectFirstDevice(api);
  check(selected.Status === 0, `the simulated device is selected (${selected.Error})`);
  // The device's app names, as the backup page loads them.
  const preload = await api(133, []);
  check(preload.Status === 0, `the device's app names are loaded (${preload.Error})`);

  const open = (tree, kind) => page.goto(new URL(`/${viewerHash(tree, kind)}`, page.url()).href);
  // An export's notice, not one still showing from the export before.
  const exportAndWait = async () => {
    await page.locator('.el-message').first().waitFor({ state: 'detached', timeout: 10000 }).catch(() => {});
    await page.locator('[data-test=export-button]').click();
    await page.locator('.el-message').getByText('Saved').first().waitFor({ timeout: 20000 });
  };
  const loadedImages = (selector) =>
    page.locator(selector).evaluateAll((imgs) => imgs.filter((i) => i.complete && i.naturalWidth > 0).map((i) => i.naturalWidth));

  // Installed apps: the backup's names and versions, the device's icons.
  await open(phone, 'installed-apps');
  await page.locator('[data-test=app-row]').nth(2).waitFor({ timeout: 20000 });
  const names = await page.locator('.apps-view__name').allInnerTexts();
  check(JSON.stringify([...names].sort()) === JSON.stringify(['Chatter', 'Notes Plus', 'Trail Maps']), `app names (${names})`);
  await page.waitForFunction(() => document.querySelectorAll('.apps-view__row img.app-icon').length === 3, null, { timeout: 20000 });
  const iconWidths = await loadedImages('.apps-view__row img.app-icon');
  check(iconWidths.length === 3 && iconWidths.every((w) => w === 40), `app icons decoded (${iconWidths})`);
  await page.locator('[data-test=app-row]', { hasText: 'Trail Maps' }).click();
  const detail = await page.locator('.apps-view__detail').innerText();
  check(detail.includes('Version: 12.0') && detail.includes('com.example.maps'), `app detail (${detail.replace(/\n/g, ' | ')})`);
  await snap('installed-apps');
  // The ticked app is the export's selection.
  const chooseFormat = async (label) => {
    await page.locator('[data-test=export-format]').click();
    await page.locator('.el-select-dropdown__item').getByText(label, { exact: true }).click();
  };
  await page.locator('[data-test=app-row]', { hasText: 'Trail Maps' }).locator('[data-test=app-tick]').click();
  await chooseFormat('CSV');
  await exportAndWait();
  const csv = fs.existsSync(appsCsv) ? fs.readFileSync(appsCsv, 'utf8') : '';
  const csvLines = csv.trim().split(/\r?\n/);
  check(csvLines.length === 2 && csvLines[1].includes('Trail Maps') && csvLines[1].includes('com.example.maps'), `the ticked app exported as CSV (${csvLines.join(' | ')})`);
  // The iPad's list files its apps under User and System: the apps, not the groups.
  await open(pad, 'installed-apps');
  await page.locator('[data-test=app-row]').nth(3).waitFor({ timeout: 20000 });
  const padNames = await page.locator('.apps-view__name').allInnerTexts();
  check(JSON.stringify([...padNames].sort()) === JSON.stringify(['Chatter', 'Notes Plus', 'Safari', 'Trail Maps']), `the grouped list's apps (${padNames})`);

  // iPhone home screen: four columns, the wallpaper, widget, folder, dock.
  await open(phone, 'homescreen');
  await page.locator('[data-test=home-item]').first().waitFor({ timeout: 20000 });
  const screen = page.locator('[data-test=home-screen]');
  const phoneColumns = await page.locator('.home-view__grid').evaluate((g) => getComputedStyle(g).gridTemplateColumns.split(' ').length);
  check(phoneColumns === 4, `an iPhone grid has 4 columns (${phoneColumns})`);
  const phoneBackground = await screen.evaluate((s) => getComputedStyle(s).backgroundImage);
  check(phoneBackground.startsWith('url("data:image/jpeg;base64,'), `the wallpaper is the screen's background (${phoneBackground.slice(0, 40)})`);
  const widget = page.locator('[data-test=home-item].is-widget');
  check((await widget.count()) === 1, 'one widget on the first page');
  const widgetBox = await widget.boundingBox();
  const cellBox = await page.locator('[data-test=home-item].is-app').first().boundingBox();
  check(widgetBox && cellBox && widgetBox.width > 3 * cellBox.width, `a medium widget spans the row (${widgetBox?.width} vs ${cellBox?.width})`);
  await page.waitForFunction(() => [...document.querySelectorAll('.home-view__folder img')].filter((i) => i.naturalWidth > 0).length === 3, null, {
    timeout: 20000,
  });
  check(true, 'the folder shows the icons of its three apps');
  await page
    .waitForFunction(() => [...document.querySelectorAll('.home-view__dock img')].filter((i) => i.complete && i.naturalWidth > 0).length >= 2, null, { timeout: 20000 })
    .catch(() => {}); // the check below names what is missing
  const dockIcons = await loadedImages('.home-view__dock img');
  check(dockIcons.length === 2, `the dock holds two apps with icons (${dockIcons})`);
  await page.locator('[data-test=home-item].is-folder').click();
  const folderDetail = await page.locator('[data-test=home-detail]').innerText();
  check(
    folderDetail.includes('Travel') && ['Chatter', 'Trail Maps', 'Notes Plus'].every((n) => folderDetail.includes(n)) && folderDetail.includes('Page 1, row 1, column 3'),
    `the folder's detail (${folderDetail.replace(/\n/g, ' | ')})`,
  );
  await snap('home-iphone');
  await page.locator('.home-view__dock .home-view__cell').first().click();
  const dockDetail = await page.locator('[data-test=home-detail]').innerText();
  check(dockDetail.includes('Safari') && dockDetail.includes('Dock'), `a dock item's position (${dockDetail.replace(/\n/g, ' | ')})`);
  await page.locator('.home-view__dot').nth(1).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-test=home-item]').length === 3);
  const secondPage = await page.locator('[data-test=home-item] .home-view__label').allInnerTexts();
  check(JSON.stringify(secondPage) === JSON.stringify(['Notes Plus', 'Camera', 'Trail Report']),
    `the second page: a built-in app in English, a web clip by its title (${secondPage})`);
  await snap('home-iphone-page-2');
  // As pictures: one PNG per page in a ZIP archive the shell saves.
  await chooseFormat('IMAGES');
  await exportAndWait();
  const pages = fs.existsSync(homeZip)
    ? JSON.parse(
        execFileSync('/usr/bin/python3', [
          '-c',
          'import json,struct,sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n' +
            'print(json.dumps([[i.filename]+list(struct.unpack(">II",z.read(i)[16:24])) for i in z.infolist() if z.read(i)[:8]==b"\\x89PNG\\r\\n\\x1a\\n"]))',
          homeZip,
        ]).toString(),
      )
    : [];
  check(
    JSON.stringify(pages) === JSON.stringify([['page-1.png', 376, 696], ['page-2.png', 376, 696]]),
    `the home screen's two pages as pictures (${JSON.stringify(pages)})`,
  );
  if (fs.existsSync(homeZip)) fs.copyFileSync(homeZip, path.join(out, 'home-screen.zip'));

  // iPad home screen: six columns over the gradient.
  await open(pad, 'homescreen');
  await page.locator('[data-test=home-item]').nth(3).waitFor({ timeout: 20000 });
  const padColumns = await page.locator('.home-view__grid').evaluate((g) => getComputedStyle(g).gridTemplateColumns.split(' ').length);
  check(padColumns === 6, `an iPad grid has 6 columns (${padColumns})`);
  const padBackground = await page.locator('[data-test=home-screen]').evaluate((s) => getComputedStyle(s).backgroundImage);
  check(padBackground.startsWith('linear-gradient'), `no wallpaper: the gradient (${padBackground.slice(0, 30)})`);
  await snap('home-ipad');

  // Notes: the list, then a note's body with its checklist, table and picture.
  await open(phone, 'notes');
  await page.locator('[data-test=note-row]').nth(1).waitFor({ timeout: 20000 });
  const titles = await page.locator('.notes-view__title').allInnerTexts();
  check(JSON.stringify(titles.map((s) => s.trim())) === JSON.stringify(['Packing list', 'Untitled']), `note titles (${titles})`);
  await page.locator('[data-test=note-row]', { hasText: 'Packing list' }).click();
  const body = page.locator('[data-test=note-body]');
  await body.waitFor({ timeout: 20000 });
  const checked = await body.locator('.checked').allInnerTexts();
  check(checked.length === 1 && checked[0].includes('Buy tickets'), `the done item is marked (${checked})`);
  const bodyText = await body.innerText();
  check(bodyText.includes('\u2611') && bodyText.includes('\u2610') && bodyText.includes('Book hut'), 'both checklist marks');
  const marks = await body.locator('p.bulleted .mk, p.dashed .mk').allInnerTexts();
  check(JSON.stringify(marks) === JSON.stringify(['\u2022', '\u2013']) && bodyText.includes('Rope') && bodyText.includes('Map'), `list items show their marks (${marks})`);
  const link = await body.locator('a.link').getAttribute('href').catch(() => '');
  check(link === 'https://huts.example/booking' && bodyText.includes('https://huts.example/booking'), `the web link shows its address (${link})`);
  const cells = await body.locator('td').allInnerTexts();
  check(JSON.stringify(cells) === JSON.stringify(['Tent', '2 kg', 'Stove', '1 kg']), `the table's cells by rows (${cells})`);
  await page.waitForFunction(() => [...document.querySelectorAll('[data-test=note-body] img')].some((i) => i.naturalWidth === 160), null, { timeout: 10000 });
  check(true, 'the picture is shown in the body as taken (160 wide), not as its 48-wide preview');
  await snap('note');

  // Export both notes as one document.
  for (const tick of await page.locator('[data-test=note-tick]').all()) await tick.click();
  await exportAndWait();
  // With its pictures the document moves into the companion folder its export made.
  const written = fs.readdirSync(path.dirname(exportDoc), { recursive: true }).filter((f) => String(f).endsWith('.html'));
  check(written.length === 1, `one document written (${written})`);
  const docPath = path.join(path.dirname(exportDoc), String(written[0] ?? 'Notes.html'));
  const links = execFileSync('/usr/bin/python3', [path.join(source, 'unback/readers/notes/oracle/check_links.py'), docPath, path.dirname(docPath)])
    .toString()
    .trim()
    .split('\n');
  check(links.length === 1 && Number(links[0]) >= 1, `every href/src resolves to a file (${links.join(' | ')})`);
  await snap('notes-exported');
  const doc = await browser.newPage();
  await doc.goto(pathToFileURL(docPath).href);
  const docText = await doc.locator('body').innerText();
  check(docText.includes('Packing list') && docText.includes('Untitled') && docText.includes('Call the garage'), 'the document holds both notes');
  check(docText.includes('https://huts.example/booking') && docText.includes('\u2022'), 'the document keeps the link and the list marks');
  const docPictures = await doc.locator('img').evaluateAll((imgs) => imgs.map((i) => i.naturalWidth));
  check(docPictures.length === 1 && docPictures[0] === 160, `the document's picture loads from its file (${docPictures})`);
  await snap('notes-document', doc);
  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
} catch (e) {
  checks.failures++;
  console.error(`FAIL: ${e instanceof Error ? e.stack : e}`);
} finally {
  await finishRun({ label: 'e2e home and notes', checks, out, browser, children: [child, sim], home });
}
