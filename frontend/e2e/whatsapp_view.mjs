// Browser test of the content viewer's WhatsApp view against `tobrin --serve`
// on a generated WhatsApp tree:
//   node e2e/whatsapp_view.mjs --binary PATH/tobrin --out DIR
// The chat list with previews, filter and search; a one-to-one chat with its
// pictures, voice message, calls and the owner's avatar; a group with its
// senders and events; a 2100-message chat paged back with "Load earlier";
// the call history; the open chat exported through the scripted save
// dialog. The tree's picture carries a caption in its media item and the
// call entries name their JIDs in the "...STRING" form of the columns.
// Screenshots per step under DIR. Exit status 0 = pass.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeDialogScript } from './dialog_script.mjs';
import { beginRun, viewerRun } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e whatsapp view', out: 'e2e-whatsapp-view', home: 'tobrin-e2e-whatsapp-' });
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const tree = path.join(home, 'wa_tree');
execFileSync('/usr/bin/python3', [path.join(root, 'unback/whatsapp/oracle/whatsapp_tree.py'), tree]);
const container = path.join(tree, 'Apps/group.net.whatsapp.WhatsApp.shared');
execFileSync('/usr/bin/python3', ['-c', [
  'import sqlite3, sys',
  'c = sqlite3.connect(sys.argv[1]); c.execute("UPDATE ZWAMEDIAITEM SET ZTITLE = \'At the lake\' WHERE Z_PK = 1"); c.commit()',
  'c = sqlite3.connect(sys.argv[2])',
  'for n in ("ZGROUPJID", "ZPEERJID", "ZCALLERJID"): c.execute("ALTER TABLE ZWAAGGREGATECALLEVENT RENAME COLUMN %s TO %sSTRING" % (n, n))',
  'c.commit()'].join('\n'), path.join(container, 'ChatStorage.sqlite'), path.join(container, 'CallHistory.sqlite')]);
const exported = path.join(home, 'exports', 'anna.html');
fs.mkdirSync(path.dirname(exported));
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [{ dialog: 'save', path: exported }]);

await viewerRun({ label: 'e2e whatsapp view', opt, home, out, dialogScript }, async ({ check, page, pageErrors, snap, openViewer }) => {
  await openViewer(tree, 'whatsapp');
  const chats = page.locator('[data-test=wa-chat]');
  await chats.nth(2).waitFor({ timeout: 20000 });
  check((await page.locator('.content-viewer__title').innerText()) === 'WhatsApp', 'the view is titled');
  check((await page.locator('[data-test=export-button]').count()) === 0, "the page's own export box is hidden");
  const names = await page.locator('[data-test=wa-chat] strong').allInnerTexts();
  check(names.length >= 3, `chats listed (${names.join(' | ')})`);

  // Filter and search.
  await page.locator('[data-test=wa-filter]').click();
  await page.locator('.el-select-dropdown__item').getByText('Groups', { exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-test=wa-chat]').length === 1);
  const groups = await page.locator('[data-test=wa-chat] strong').allInnerTexts();
  check(groups.length === 1 && groups[0].startsWith('Trip'), `only the group (${groups.join(' | ')})`);
  await page.locator('[data-test=wa-filter]').click();
  await page.locator('.el-select-dropdown__item').getByText('All', { exact: true }).click();
  await page.locator('input[data-test=wa-search], [data-test=wa-search] input').first().fill('4915550001');
  await page.waitForFunction(() => document.querySelectorAll('[data-test=wa-chat]').length === 1);
  check(true, 'search by number finds one chat');

  // The one-to-one chat: pictures, voice, calls, the owner's avatar.
  await chats.first().click();
  const messages = page.locator('[data-test=wa-message]');
  await messages.first().waitFor({ timeout: 20000 });
  await page.waitForFunction(() => [...document.querySelectorAll('[data-test=wa-picture]')].some((i) => i.naturalWidth > 0), null, { timeout: 20000 });
  check(true, 'a picture of the chat loads');
  // Media are fetched as their messages come into view.
  await page.locator('[data-test=wa-audio]').first().scrollIntoViewIfNeeded();
  await page.waitForFunction(() => [...document.querySelectorAll('[data-test=wa-audio]')].some((a) => a.src.startsWith('data:audio/')), null, { timeout: 20000 });
  check(true, 'the voice message plays from a data URL');
  const kinds = await messages.evaluateAll((els) => els.map((e) => e.getAttribute('data-kind')));
  check(kinds.includes('live') && kinds.includes('call') && kinds.includes('sticker'), `live photo, call and sticker drawn (${[...new Set(kinds)]})`);
  const callText = await page.locator('.wa-bubble__call').allInnerTexts();
  check(callText.includes('Outgoing video call · 0:30'), `the call line with its duration (${callText.join(' | ')})`);
  const live = messages.filter({ has: page.locator('.wa-live') }).first();
  const caption = await live.locator('.wa-bubble__text').innerText().catch(() => '');
  check(caption === 'At the lake', `a picture shows its caption (${caption})`);
  check((await page.locator('[data-test=wa-own-avatar]').count()) > 0, "the owner's avatar beside the owner's messages");
  const allText = await page.locator('[data-test=wa-messages]').innerText();
  check(allText.includes('<img src=x') || allText.includes('hello'), 'texts are shown as text');
  check((await page.evaluate(() => document.title)) !== 'ran', 'no script ran from a message');
  await snap('one-to-one-chat');

  // Export the open chat.
  await page.locator('[data-test=wa-chat-export]').click();
  await page.locator('.el-message--success').getByText('Saved').first().waitFor({ timeout: 30000 });
  const html = fs.readdirSync(path.dirname(exported), { recursive: true }).filter((f) => String(f).endsWith('.html'));
  check(html.length === 1, `the chat exported as one document (${html})`);

  // The group: senders and events.
  await page.locator('input[data-test=wa-search], [data-test=wa-search] input').first().fill('');
  await page.locator('[data-test=wa-filter]').click();
  await page.locator('.el-select-dropdown__item').getByText('Groups', { exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-test=wa-chat]').length < 3);
  await chats.first().click();
  await page.locator('[data-test=wa-sender]').first().waitFor({ timeout: 20000 });
  const senders = await page.locator('[data-test=wa-sender]').allInnerTexts();
  check(senders.length >= 2, `senders above received group messages (${senders.join(' | ')})`);
  const events = await page.locator('[data-test=wa-system]').allInnerTexts();
  check(events.some((e) => e.includes('Welcome to the group') && e.includes('Alps')) && events.some((e) => e.includes('joined the group')), `group events (${events.join(' | ')})`);
  await snap('group-chat');

  // 2100 messages: the newest 1000 first, then earlier pages before them.
  await page.locator('[data-test=wa-filter]').click();
  await page.locator('.el-select-dropdown__item').getByText('All', { exact: true }).click();
  await page.locator('input[data-test=wa-search], [data-test=wa-search] input').first().fill('4915550002');
  await page.waitForFunction(() => document.querySelectorAll('[data-test=wa-chat]').length === 1);
  await chats.first().click();
  await page.waitForFunction(() => document.querySelectorAll('[data-test=wa-message]').length === 1000, null, { timeout: 30000 });
  const lastText = await messages.last().locator('.wa-bubble__text').innerText();
  check(lastText === 'bulk 2099', `the first page ends with the newest message (${lastText})`);
  // Scrolling to the top asks for the page before.
  const toTop = () => page.locator('[data-test=wa-messages]').evaluate((e) => e.scrollTo({ top: 0 }));
  check((await page.locator('[data-test=wa-earlier]').count()) === 1, 'older messages are offered');
  await toTop();
  await page.waitForFunction(() => document.querySelectorAll('[data-test=wa-message]').length === 2000, null, { timeout: 30000 });
  const kept = await page.locator('[data-test=wa-messages]').evaluate((e) => e.scrollTop);
  check(kept > 1000, `the message read before stays in view (${kept})`);
  await toTop();
  await page.waitForFunction(() => document.querySelectorAll('[data-test=wa-message]').length === 2100, null, { timeout: 30000 });
  const firstText = await messages.first().locator('.wa-bubble__text').innerText();
  check(firstText === 'bulk 0' && (await page.locator('[data-test=wa-earlier]').count()) === 0, `all pages, oldest first (${firstText})`);
  await snap('paged-chat');

  // The call history, loaded when its tab opens.
  await page.locator('[data-test=wa-tab-calls]').click();
  await page.locator('[data-test=wa-call]').first().waitFor({ timeout: 20000 });
  const callRows = await page.locator('[data-test=wa-call]').allInnerTexts();
  check(callRows.length >= 1 && callRows[0].includes('call'), `the call history (${callRows.join(' | ').replace(/\n/g, ' ')})`);
  check(callRows[0].includes('Anna'), `a call names its peer from the other column form (${callRows[0].replace(/\n/g, ' ')})`);
  await snap('calls');
  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
});
