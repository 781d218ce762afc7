// Browser test of the backup page's record list against the real program in
// serve mode and the device simulator as its own process, which holds one
// finished record of its sample tree and unpacks it when asked:
//   node e2e/backup_records.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
// The record is listed (date, time, version, encryption, filter); opening it
// runs the preparation (phases shown), then the extracted-data dialog lists
// only the data kinds the tree holds in a readable form, then the record's apps; a row's
// context menu opens the tree and an app's name its folder in the file manager (an `xdg-open` on
// PATH that writes down what it was asked to open); the content viewer reads the tree. Last, an
// encrypted partial record with damaged files: opening it names how many were left out.
// A screenshot per step goes to DIR.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { writeDialogScript } from './dialog_script.mjs';
import { beginRun, simRun, viewerHash, writeDataConfig } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e backup records', out: 'e2e-backup-records', home: 'tobrin-e2e-records-', devsim: true });

const backups = path.join(home, 'backups');
writeDataConfig(home, backups);

const bin = path.join(home, 'bin');
const opened = path.join(home, 'opened.txt');
fs.mkdirSync(bin);
fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> ${JSON.stringify(opened)}\n`, { mode: 0o755 });
const openedFolders = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
const waitOpened = async (count) => {
  for (let i = 0; i < 100 && openedFolders().length < count; i++) await new Promise((r) => setTimeout(r, 100));
  return openedFolders();
};

// What the program's own full backup leaves beside the device's files, once
// the simulator has written them: an empty selection.
const prepare = async () => {
  for (const udid of fs.existsSync(backups) ? fs.readdirSync(backups) : [])
    for (const rec of fs.readdirSync(path.join(backups, udid)))
      fs.writeFileSync(path.join(backups, udid, rec, 'tobrin-selection.json'), '[]');
};

// The one folder dialog: the backup root moved to a new, empty folder at the end.
const newRoot = path.join(home, 'other-backups');
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [{ dialog: 'folder', path: newRoot }]);

const simArgs = ['--backup-record', backups];
const env = { PATH: `${bin}:${process.env.PATH}`, TOBRIN_DIALOG_SCRIPT: dialogScript };
await simRun({ label: 'e2e backup records', opt, home, out, simArgs, env, prepare }, async ({ check, page, pageErrors, snap, go }) => {
  await go('/device/backup-restore');

  const table = page.locator('[data-test=backup-record-table]');
  const row = table.locator('.el-table__body tr').first();
  await row.waitFor({ timeout: 20000 });
  const cells = (await row.locator('td').allInnerTexts()).map((s) => s.trim());
  check(cells[0] === '2026-01-02' && cells[1] === '03:04:05', `date and time from the record's name (${cells.slice(0, 2)})`);
  check(cells[2] === 'iOS 16.5', `the system version (${cells[2]})`);
  check(cells[3] === 'Full' && cells[4] === 'Not encrypted', `type and encryption (${cells.slice(3, 5)})`);
  await snap('listed');

  // The encryption filter: no encrypted record, then all again.
  const pick = async (label) => {
    await page.locator('[data-test=backup-filter]').click();
    await page.locator('.el-select-dropdown__item:visible', { hasText: label }).first().click();
  };
  await pick('Encrypted');
  await table.locator('.el-table__empty-text').waitFor({ timeout: 5000 });
  check(true, 'the filter on encrypted records hides the plain one');
  await snap('filtered');
  await pick('All');
  await row.waitFor({ timeout: 5000 });

  // Opening: the phases, then the extracted-data dialog.
  await row.locator('[data-test=backup-open]').click();
  await page.locator('[data-test=backup-phase]').waitFor({ timeout: 10000 });
  await snap('preparing');
  await page.locator('.el-message--success').getByText('The backup is ready to browse.').waitFor({ timeout: 60000 });
  check(true, 'the record was unpacked and its apps extracted');
  const dialog = page.locator('[data-test=unback-dialog]');
  await dialog.waitFor({ state: 'visible', timeout: 20000 });
  await dialog.locator('[data-test^=unback-row-]').first().waitFor({ timeout: 20000 });
  const ids = await dialog
    .locator('[data-test^=unback-row-]')
    .evaluateAll((els) => els.map((e) => e.getAttribute('data-test').slice('unback-row-'.length)));
  // The sample tree's message and photo databases are bytes of no database
  // (as a file still encrypted would be): no row offers what no reader can read.
  check(ids.filter((i) => i.startsWith('com.apple.')).length === 0, `no row for a kind whose file is no database (${ids.join(' | ')})`);
  check(ids.includes('com.example.notes') && ids.includes('com.other.app'), `the record's apps are listed (${ids.join(' | ')})`);
  check((await dialog.locator('[data-test^=unback-view-]').count()) === 0, 'nothing offers a view');
  await snap('extracted-dialog');
  check(!(await page.locator('[data-test=backup-phase]').isVisible()), 'the phase line is gone after the chain');

  // A row's context menu opens the whole tree.
  await dialog.locator('[data-test="unback-row-com.other.app"]').click({ button: 'right' });
  const menuEntry = page.locator('[data-test=unback-menu-open-tree]');
  await menuEntry.waitFor({ timeout: 5000 });
  await snap('extracted-dialog-menu');
  await menuEntry.click();
  await menuEntry.waitFor({ state: 'hidden', timeout: 5000 });
  let folders = await waitOpened(1);
  const tree = folders[0] ?? '';
  check(tree.startsWith(backups) && fs.existsSync(path.join(tree, 'var/mobile/Library/SMS/sms.db')), `the tree opened in the file manager (${tree})`);
  await dialog.locator('[data-test="unback-row-com.example.notes"]').click();
  folders = await waitOpened(2);
  check(folders[1] === path.join(tree, 'Apps', 'com.example.notes'), `an app's name opens its folder (${folders[1]})`);

  // With a real message database in its place, the viewer reads the tree's messages.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden', timeout: 5000 });
  fs.rmSync(path.join(tree, 'var/mobile/Library/SMS/sms.db'));
  execFileSync('/usr/bin/python3', [new URL('./messages_fixtures.py', import.meta.url).pathname, tree]);
  await page.goto(new URL(`/${viewerHash(tree, 'sms')}`, page.url()).href);
  await page.locator('[data-test=sms-conversation]').nth(1).waitFor({ timeout: 20000 });
  check(!(await page.locator('.tobrin-error-box').isVisible()), "the viewer reads the record's messages without an error");
  await snap('viewer');

  // Back on the list: restore the record, then a full and a partial backup through every phase.
  await page.goto(new URL('/#/device/backup-restore', page.url()).href);
  await row.waitFor({ timeout: 20000 });
  // The record's own folder opens in the file manager.
  await row.locator('[data-test=backup-folder]').click();
  folders = await waitOpened(3);
  check(path.dirname(path.dirname(folders[2] ?? '')) === backups && fs.existsSync(path.join(folders[2] ?? '', 'Manifest.db')), `the record's folder opened (${folders[2]})`);
  await row.locator('[data-test=backup-restore]').click();
  const restore = page.locator('[data-test=restore-dialog]');
  await restore.waitFor({ state: 'visible', timeout: 5000 });
  await restore.locator('[data-test=restore-confirm]').click();
  check((await restore.locator('[data-test=restore-problem]').innerText()).includes('Tick'), 'a restore needs the acknowledgement');
  await restore.locator('[data-test=restore-ack]').click();
  await snap('restore-dialog');
  await restore.locator('[data-test=restore-confirm]').click();
  const restored = page.locator('.el-message-box', { hasText: 'Restore finished' });
  await restored.waitFor({ timeout: 60000 });
  check(true, 'the restore reports success');
  await snap('restored');
  await restored.locator('.el-button--primary').click();

  // Every phase label the page renders, however briefly.
  await page.evaluate(() => {
    window.phasesSeen = [];
    const note = () => {
      const label = document.querySelector('[data-test=backup-phase] span')?.textContent?.trim();
      if (label && window.phasesSeen.at(-1) !== label) window.phasesSeen.push(label);
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  await page.locator('[data-test=backup-full]').click();
  const full = page.locator('[data-test=backup-full-dialog]');
  await full.locator('[data-test=backup-space-bar]').waitFor({ timeout: 20000 });
  check(/Needed: \S+/.test(await full.locator('[data-test=backup-space-need]').innerText()), 'the full-backup dialog shows the space needed');
  await snap('full-backup-dialog');
  await full.locator('[data-test=backup-full-start]').click();
  const lowSpace = page.locator('.el-message-box', { hasText: 'not be enough free space' });
  if (await lowSpace.isVisible().catch(() => false)) await lowSpace.locator('.el-button--primary').click();
  await page.locator('[data-test=backup-phase]').waitFor({ timeout: 10000 });
  await snap('full-backup-running');
  await page.locator('.el-message--success').getByText('The backup is finished.').waitFor({ timeout: 90000 });
  await table.locator('.el-table__body tr').nth(1).waitFor({ timeout: 20000 });
  check((await table.locator('.el-table__body tr').count()) === 2, 'the new full record is listed');
  await snap('full-backup-done');

  await page.locator('[data-test=backup-partial]').click();
  const partial = page.locator('[data-test=backup-partial-dialog]');
  await partial.locator('[data-test=backup-cat-sms]').waitFor({ timeout: 60000 });
  const keychain = partial.locator('[data-test=backup-cat-keychain]');
  check((await keychain.getAttribute('class')).includes('is-disabled'), 'a category for encrypted backups only is disabled');
  await partial.locator('[data-test=backup-cat-sms]').click();
  // The device's size map reaches each app of the list (50 MB of data in the simulator's notes app).
  const notesSize = partial.locator('[data-test="backup-app-size-com.example.notes"]');
  await notesSize.waitFor({ timeout: 30000 });
  check((await notesSize.textContent()).trim() === '50.0 MB', `an app shows its size (${await notesSize.textContent()})`);
  await snap('partial-backup-dialog');
  await partial.locator('[data-test=backup-partial-start]').click();
  await page.locator('.el-message--success').getByText('The backup is finished.').nth(0).waitFor({ timeout: 90000 });
  await table.locator('.el-table__body tr').nth(2).waitFor({ timeout: 20000 });
  const seen = await page.evaluate(() => window.phasesSeen);
  // The device's first percentage may arrive after its backup's answer, so
  // "Backing up..." is asked of one of the two backups only.
  const chain = seen.filter((l) => l !== 'Backing up...');
  const fullChain = ['Preparing...', 'The device is unpacking the backup...', 'Organizing app data...'];
  const partialChain = ['Preparing...', 'Removing what was not chosen...', 'The device is unpacking the backup...', 'Organizing app data...'];
  check(JSON.stringify(chain) === JSON.stringify([...fullChain, ...partialChain]), `the phases of both backups in order (${seen.join(' | ')})`);
  check(seen.includes('Backing up...'), 'the percentage of the device moved a backup on to its backing-up phase');
  const types = (await table.locator('.el-table__body tr td:nth-child(4)').allInnerTexts()).map((x) => x.trim());
  check(types.filter((x) => x === 'Partial').length === 1 && types.filter((x) => x === 'Full').length === 2, `the record types (${types})`);
  await snap('partial-backup-done');

  const partialRow = table.locator('.el-table__body tr', { hasText: 'Partial' });
  await partialRow.locator('[data-test=backup-restore]').click();
  await restore.locator('[data-test=restore-partial]').waitFor({ timeout: 5000 });
  check(!(await restore.locator('[data-test=restore-confirm]').isVisible()), 'a partial record offers no restore');
  // Messages are no kind the migration exports, so its list says there is nothing.
  await restore.locator('[data-test=migration-list] [data-test=migration-empty]').waitFor({ timeout: 5000 });
  check(true, "the migration list of the record's kinds is offered instead");
  await snap('restore-partial');
  await page.keyboard.press('Escape');
  await restore.waitFor({ state: 'hidden', timeout: 5000 });

  // Another backup folder from the full-backup dialog: the root moves, the old records leave the list.
  await page.locator('[data-test=backup-full]').click();
  await full.locator('[data-test=backup-root-path]').filter({ hasText: backups }).waitFor({ timeout: 20000 });
  await full.locator('[data-test=backup-root-change]').click();
  await page.locator('.el-message').getByText('Backup path changed.', { exact: false }).waitFor({ timeout: 20000 });
  await full.locator('[data-test=backup-root-path]').filter({ hasText: newRoot }).waitFor({ timeout: 20000 });
  check(true, 'the dialog shows the new backup folder and says the root changed');
  await snap('backup-root-changed');
  await page.keyboard.press('Escape');
  await table.locator('.el-table__empty-text').waitFor({ timeout: 20000 });
  check(true, 'the records of the old root are no longer listed');

  // A partial encrypted record in the new root, written by the independent
  // writer with stored files cut short or of another length than recorded:
  // opening it names how many were left out.
  const udid = fs.readdirSync(backups).find((d) => fs.statSync(path.join(backups, d)).isDirectory());
  const fx = path.join(home, 'damaged-fx');
  execFileSync('/usr/bin/python3', [new URL('../../unback/format/testing/write_encrypted_record.py', import.meta.url).pathname, fx, '--damaged']);
  const damaged = JSON.parse(fs.readFileSync(path.join(fx, 'cases.json'), 'utf8')).cases.filter((c) => c.damaged).length;
  const damagedRecord = path.join(newRoot, udid, '2026-03-04_05-06-07');
  fs.mkdirSync(path.dirname(damagedRecord), { recursive: true });
  fs.renameSync(path.join(fx, 'record'), damagedRecord);
  fs.writeFileSync(path.join(damagedRecord, 'tobrin-record.json'), JSON.stringify({ Type: 'partial', Categories: ['sms', 'notes'] }));
  fs.writeFileSync(path.join(damagedRecord, 'tobrin-categories.json'), JSON.stringify(['sms', 'notes']));
  fs.writeFileSync(path.join(damagedRecord, 'tobrin-selection.json'), JSON.stringify([{ BundleId: 'com.example.damaged', Container: '' }]));
  await page.locator('[data-test=backup-refresh]').click();
  const damagedRow = table.locator('.el-table__body tr', { hasText: '2026-03-04' });
  await damagedRow.waitFor({ timeout: 20000 });
  await damagedRow.locator('[data-test=backup-open]').click();
  const prompt = page.locator('.backup-password-prompt');
  await prompt.locator('input').fill('fixture-pass');
  await prompt.locator('.el-button--primary').click();
  const warning = page.locator('.el-message--warning', { hasText: `${damaged} damaged file(s)` });
  await warning.waitFor({ timeout: 60000 });
  check(damaged === 10, `the record holds ten damaged files (${damaged})`);
  check(true, `opening the record names its ${damaged} damaged files`);
  check(!(await page.locator('.el-message--success', { hasText: 'The backup is ready to browse.' }).isVisible()), 'no plain success beside it');
  await dialog.waitFor({ state: 'visible', timeout: 20000 });
  check(fs.existsSync(path.join(`${damagedRecord}_unback`, 'Apps/com.example.damaged/whole.txt')), 'the rest of the record was extracted');
  await snap('damaged-files-named');
  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
});
