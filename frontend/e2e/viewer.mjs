// Browser test of the content viewer's calendar, reminders and contacts panes
// against `tobrin --serve` on a generated extracted tree (no device needed),
// and of the message a calendar that cannot be read gives:
//   node e2e/viewer.mjs --binary PATH/tobrin --out DIR
// The panes show the readers' rows (labels, filter, search, all-day dates,
// priorities, the overdue mark, pictures, the detail card); an iCalendar and
// an Excel export of selected rows are read back by python icalendar and
// openpyxl.
// Screenshots per step under DIR. Exit status 0 = pass.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { writeDialogScript } from './dialog_script.mjs';
import { beginRun, viewerRun } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e viewer', out: 'e2e-viewer', home: 'tobrin-e2e-viewer-' });

const tree = path.join(home, 'backup_unback');
execFileSync('/usr/bin/python3', [new URL('./viewer_fixtures.py', import.meta.url).pathname, tree]);
// A second tree whose calendar database is bytes that are no database.
const damagedTree = path.join(home, 'damaged_unback');
const damagedCalendar = path.join(damagedTree, 'var/mobile/Library/Calendar/Calendar.sqlitedb');
fs.mkdirSync(path.dirname(damagedCalendar), { recursive: true });
fs.writeFileSync(damagedCalendar, Buffer.from(Array.from({ length: 8192 }, (_, i) => (i * 37 + 11) % 256)));
const exports = path.join(home, 'exports');
fs.mkdirSync(exports);
const icsPath = path.join(exports, 'Calendar.ics');
const xlsxPath = path.join(exports, 'Reminders.xlsx');
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [
  { dialog: 'save', path: icsPath },
  { dialog: 'save', path: xlsxPath },
]);
const oracle = (kind, file) =>
  JSON.parse(execFileSync('/usr/bin/python3', [new URL('./viewer_oracle.py', import.meta.url).pathname, kind, file]).toString());

await viewerRun({ label: 'e2e viewer', opt, home, out, dialogScript }, async ({ check, page, pageErrors, snap, openViewer }) => {
  const open = async (kind) => {
    await openViewer(tree, kind);
    await page.locator(`[data-test=pane-${kind}]`).waitFor({ timeout: 20000 });
  };
  const rowsOf = (pane) => page.locator(`[data-test=pane-${pane}] .el-table__body-wrapper tbody tr`);
  // The field's attributes may sit on its wrapper or on the input itself.
  const search = async (pane, text) =>
    page.locator(`[data-test=pane-${pane}] [data-test=viewer-search] input, [data-test=pane-${pane}] input[data-test=viewer-search]`).fill(text);
  const message = async (text) => page.locator('.el-message').getByText(text).first().waitFor({ timeout: 20000 });

  // Calendar: labels, the Local/System filter, search.
  await open('calendar');
  await rowsOf('calendar').nth(2).waitFor({ timeout: 20000 });
  const labels = await page.locator('[data-test=calendar-label]').allInnerTexts();
  check(JSON.stringify(labels.sort()) === JSON.stringify(['Local', 'System', 'System']), `calendar labels (${labels})`);
  // An all-day event shows its date (first and last day), an event at a time its local times.
  const newYear = rowsOf('calendar').filter({ hasText: 'New Year' });
  const days = [await newYear.locator('[data-test=calendar-start]').innerText(), await newYear.locator('[data-test=calendar-end]').innerText()];
  check(JSON.stringify(days) === JSON.stringify(['2024-12-31', '2024-12-31']), `the all-day event is its day (${days})`);
  const dentistStart = await rowsOf('calendar').filter({ hasText: 'Dentist' }).locator('[data-test=calendar-start]').innerText();
  check(/^\d{4}-\d\d-\d\d \d\d:\d\d$/.test(dentistStart), `an event at a time shows it (${dentistStart})`);
  await snap('calendar');
  await page.locator('[data-test=calendar-filter]').getByText('Local').click();
  await page.waitForFunction(() => document.querySelectorAll('[data-test=pane-calendar] tbody tr').length === 1);
  check((await rowsOf('calendar').first().innerText()).includes('Dentist'), 'the Local filter keeps the device event');
  await page.locator('[data-test=calendar-filter]').getByText('All').click();
  await search('calendar', 'HOLIDAY');
  await page.waitForFunction(() => document.querySelectorAll('[data-test=pane-calendar] tbody tr').length === 1);
  check((await rowsOf('calendar').first().innerText()).includes('New Year'), 'search finds the event by its notes');
  await search('calendar', '');
  await page.waitForFunction(() => document.querySelectorAll('[data-test=pane-calendar] tbody tr').length === 3);

  // Export: nothing selected is refused; then all rows as iCalendar.
  await page.locator('[data-test=export-button]').click();
  await message('Select the rows to export first.');
  check(true, 'an export without a selection is refused');
  await page.locator('[data-test=pane-calendar] .el-table__header-wrapper .el-checkbox').click();
  await page.locator('[data-test=export-button]').click();
  await message('Saved');
  await snap('calendar-exported');
  const ics = oracle('ics', icsPath);
  check(ics.crlf, 'the calendar file ends every line with CR LF');
  const summaries = ics.events.map((e) => e.summary).sort();
  check(JSON.stringify(summaries) === JSON.stringify(['Dentist', 'New Year', 'Team lunch']), `icalendar reads the events (${summaries})`);
  check(new Set(ics.events.map((e) => e.uid)).size === 3, 'every UID is unique');
  const dentist = ics.events.find((e) => e.summary === 'Dentist');
  check(dentist?.description === 'Bring the card, please; ok', `escaped text round-trips (${dentist?.description})`);
  check(dentist?.dtstart === '2025-01-01T00:00:00+00:00', `times are UTC (${dentist?.dtstart})`);
  const holiday = ics.events.find((e) => e.summary === 'New Year');
  check(holiday?.dtstart === '2024-12-31', `an all-day event is a date (${holiday?.dtstart})`);

  // Reminders: status, priority only when set, the overdue mark; Excel export.
  await open('reminders');
  await rowsOf('reminders').nth(3).waitFor({ timeout: 20000 });
  const priorities = await page.locator('[data-test=reminder-priority]').allInnerTexts();
  check(JSON.stringify(priorities.sort()) === JSON.stringify(['High', 'Low', 'Medium']), `priority labels only when set (${priorities})`);
  const overdue = await page.locator('[data-test=pane-reminders] tbody tr', { has: page.locator('[data-test=reminder-overdue]') }).allInnerTexts();
  check(overdue.length === 1 && overdue[0].includes('Buy milk'), `only the open reminder past due is marked (${overdue.length})`);
  await snap('reminders');
  await search('reminders', 'groceries');
  await page.waitForFunction(() => document.querySelectorAll('[data-test=pane-reminders] tbody tr').length === 2);
  await page.locator('[data-test=pane-reminders] .el-table__header-wrapper .el-checkbox').click();
  await page.locator('[data-test=export-format]').click();
  await page.locator('.el-select-dropdown__item').getByText('EXCEL', { exact: true }).click();
  // The calendar's "Saved" must be gone first, or it passes for the workbook's.
  await page.locator('.el-message').getByText('Saved').first().waitFor({ state: 'detached', timeout: 20000 });
  await page.locator('[data-test=export-button]').click();
  await message('Saved');
  const book = oracle('xlsx', xlsxPath);
  const sheet = book.sheets[0];
  check(book.sheets.length === 1 && sheet.name === 'reminders', `one sheet named by the kind (${sheet?.name})`);
  const titles = sheet.rows.slice(1).map((r) => r[1]).sort();
  check(JSON.stringify(titles) === JSON.stringify(['Buy milk', 'Water plants']), `the workbook holds the selected rows (${titles})`);
  check(sheet.rows[0][4] === 'Priority' && sheet.rows.slice(1).some((r) => r[4] === 'High'), 'the priority column has its label');

  // Contacts: pictures, names or the unknown caption, the detail card, search.
  await open('contacts');
  await page.locator('[data-test=contact-1]').waitFor({ timeout: 20000 });
  await page.waitForFunction(
    () => [...document.querySelectorAll('[data-test=pane-contacts] tbody img')].filter((i) => i.naturalWidth > 0).length === 2,
    null,
    { timeout: 20000 },
  );
  check(true, 'both stored pictures are shown');
  const names = await page.locator('.contact-row__name').allInnerTexts();
  check(JSON.stringify(names) === JSON.stringify(['Li Lei', 'Anna', 'Unknown']), `display names (${names})`);
  await page.locator('[data-test=contact-1]').click();
  const card = page.locator('[data-test=contact-card]');
  await card.getByText('li@example.test').waitFor({ timeout: 10000 });
  const cardText = await card.innerText();
  check(cardText.includes('LL · Engineer · R&D') && cardText.includes('Mobile') && cardText.includes('met at the fair'), 'the detail card');
  await snap('contacts');
  await search('contacts', '0199');
  await page.waitForFunction(() => document.querySelectorAll('[data-test=pane-contacts] tbody tr').length === 1);
  check((await page.locator('.contact-row__name').allInnerTexts())[0] === 'Unknown', 'search by phone number');
  await snap('contacts-search');

  // A calendar the tree holds but that is no database: the error box says so
  // in the catalogue's words, and the pane lists nothing.
  await openViewer(damagedTree, 'calendar');
  const box = page.locator('.tobrin-error-box');
  await box.waitFor({ timeout: 20000 });
  const boxText = await box.innerText();
  check(boxText.includes('This data is in the backup but cannot be read'), `the read-failure message (${boxText})`);
  await snap('calendar-unreadable');
  await box.getByRole('button', { name: 'Confirm' }).click();
  await box.waitFor({ state: 'detached', timeout: 10000 });
  check((await rowsOf('calendar').count()) === 0, 'the unreadable calendar lists no events');
  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
});
