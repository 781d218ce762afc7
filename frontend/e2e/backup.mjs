// Browser test of the backup page's device card against the real program in
// serve mode and the device simulator as its own process:
//   node e2e/backup.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
// The card shows the device's backup encryption state; encryption is turned
// on, a wrong current password is refused by the device, and encryption is
// turned off again, all through the dialog. A screenshot per step goes to DIR.
import path from 'node:path';
import { beginRun, simRun, writeDataConfig } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e backup', out: 'e2e-backup', home: 'tobrin-e2e-backup-', devsim: true });

writeDataConfig(home, path.join(home, 'backups'));
await simRun({ label: 'e2e backup', opt, home, out }, async ({ check, page, pageErrors, snap, go }) => {
  await go('/device/backup-restore');
  const state = page.locator('[data-test=backup-enc-state]');
  const stateIs = (text) => page.waitForFunction(
    ([sel, want]) => document.querySelector(sel)?.textContent?.trim() === want,
    ['[data-test=backup-enc-state]', text],
    { timeout: 20000 },
  );
  await stateIs('Not encrypted');
  check(true, 'the card shows that backups are not encrypted');
  await snap('not-encrypted');

  const dialog = page.locator('.el-dialog', { has: page.locator('[data-test=backup-enc-submit]') });
  const submit = () => dialog.locator('[data-test=backup-enc-submit]').click();
  // The field's attributes may sit on its wrapper or on the input itself.
  const fill = async (field, text) =>
    dialog.locator(`[data-test=backup-enc-${field}] input, input[data-test=backup-enc-${field}]`).fill(text);

  // On: new password twice; a mismatch is caught before anything is sent.
  await page.locator('[data-test=backup-enc-button]').click();
  await dialog.waitFor({ state: 'visible', timeout: 10000 });
  await fill('new', 'secret 1');
  await fill('confirm', 'secret 2');
  await submit();
  await dialog.locator('[data-test=backup-enc-problem]').getByText('The two new passwords differ.').waitFor({ timeout: 5000 });
  check(true, 'differing new passwords are refused in the dialog');
  await snap('mismatch');
  await fill('confirm', 'secret 1');
  await submit();
  await page.locator('.el-message--success').getByText('Backup encryption is on.').waitFor({ timeout: 30000 });
  await stateIs('Encrypted');
  check(true, 'encryption turned on through the dialog');
  await snap('encrypted');

  // A wrong current password: the device refuses, the state stays.
  await page.locator('[data-test=backup-enc-button]').click();
  await dialog.waitFor({ state: 'visible', timeout: 10000 });
  await dialog.locator('[data-test=backup-enc-mode] .el-radio', { hasText: 'Turn encryption off' }).click();
  await fill('old', 'wrong');
  await submit();
  const box = page.locator('.el-message-box');
  await box.waitFor({ timeout: 30000 });
  const refusal = (await box.locator('.el-message-box__message').innerText()).trim();
  check(/password/i.test(refusal), `a wrong password is refused (${refusal})`);
  await snap('wrong-password');
  await box.locator('.el-message-box__btns button').click();
  await stateIs('Encrypted');

  // Off with the right password.
  await fill('old', 'secret 1');
  await submit();
  await page.locator('.el-message--success').getByText('Backup encryption is off.').waitFor({ timeout: 30000 });
  await stateIs('Not encrypted');
  check(true, 'encryption turned off through the dialog');
  await snap('off-again');
  check((await state.innerText()).trim() === 'Not encrypted', 'the card shows the final state');
  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
});
