// Browser test of the content viewer's WeChat view against `tobrin --serve`
// on a generated WeChat tree (no device needed):
//   node e2e/wechat_view.mjs --binary PATH/tobrin --out DIR
// The accounts, a group chat with its senders, a chat read back through
// "Load earlier messages" to its pictures and a voice that plays, the
// friends, and both exports through scripted save dialogs: the chat's
// document lands in the folder its media were copied to, and every picture
// of it loads there.
// Screenshots per step under DIR. Exit status 0 = pass.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeDialogScript } from './dialog_script.mjs';
import { beginRun, viewerRun } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e wechat view', out: 'e2e-wechat-view', home: 'tobrin-e2e-wechat-' });

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const tree = path.join(home, 'wx_tree');
execFileSync('/usr/bin/python3', [path.join(root, 'unback/wechat/oracle/wechat_tree.py'), tree]);
const exports = path.join(home, 'exports');
fs.mkdirSync(exports);
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [
  { dialog: 'save', path: path.join(exports, 'bob.html') },
  { dialog: 'save', path: path.join(exports, 'friends.csv') },
]);

await viewerRun({ label: 'e2e wechat view', opt, home, out, dialogScript }, async ({ check, page, pageErrors, snap, openViewer }) => {
  await openViewer(tree, 'wechat');
  await page.locator('[data-test=pane-wechat]').waitFor({ timeout: 20000 });
  const chat = (user) => page.locator(`[data-test=wechat-chat][data-user="${user}"]`);
  const bubble = (id) => page.locator(`[data-test=wechat-message][data-id="${id}"]`);
  const messageCount = () => page.locator('[data-test=wechat-message]').count();
  const success = async () => page.locator('.el-message--success').first().waitFor({ timeout: 20000 });

  // Accounts: the busier one first, named because there are two.
  await chat('wxid_bob').waitFor({ timeout: 20000 });
  const title = await page.locator('.content-viewer__title').innerText();
  check(title === 'WeChat', `the viewer's title (${title})`);
  check((await page.locator('[data-test=export-button]').count()) === 0, 'the generic export box is hidden');
  const accountName = (await page.locator('[data-test=wechat-account]').innerText()).trim();
  check(accountName === 'Alice', `the first account is named by its owner (${accountName})`);
  await page.locator('[data-test=wechat-account]').click();
  await page.locator('.el-select-dropdown__item:visible').nth(1).waitFor({ timeout: 20000 });
  const options = await page.locator('.el-select-dropdown__item:visible').allInnerTexts();
  check(options.join(',') === 'Alice,Bea', `two accounts to pick from (${options})`);
  await page.keyboard.press('Escape');
  const ownAvatar = await page.locator('[data-test=wechat-account-avatar] img').evaluate((i) => i.naturalWidth).catch(() => 0);
  check(ownAvatar > 0, `the owner's avatar shows (${ownAvatar})`);
  const chats = await page.locator('[data-test=wechat-chat]').evaluateAll((e) => e.map((n) => n.dataset.user));
  check(!chats.includes('gh_news') && !chats.includes('WeiXin') && chats[0] === 'wxid_bob', `the chat list leaves service accounts out (${chats})`);
  await snap('chats');

  // The group chat: received messages carry their senders.
  await chat('12345@chatroom').click();
  await page.locator('[data-test=wechat-message]').first().waitFor({ timeout: 20000 });
  const senders = await Promise.all([1, 2].map((id) => bubble(id).locator('[data-test=wechat-sender]').innerText()));
  check(senders.join(',') === 'again,小红123', `group messages show their senders' whole group names (${senders})`);
  const body = await bubble(1).locator('[data-test=wechat-text]').innerText();
  check(body === 'hi all', `the sender prefix is gone from the text (${body})`);
  check((await bubble(3).locator('[data-test=wechat-sender]').count()) === 0, 'the owner\'s own message has no sender line');
  await snap('group-chat');

  // Bob's 450 messages: the newest page, then two earlier ones.
  await chat('wxid_bob').click();
  await bubble(450).waitFor({ timeout: 20000 });
  check((await messageCount()) === 200, `the first page holds 200 messages (${await messageCount()})`);
  await page.locator('[data-test=wechat-earlier]').click();
  await bubble(250).waitFor({ timeout: 20000 });
  // The message read last before the earlier page came stays in view.
  await page.waitForTimeout(300);
  const inView = await page.evaluate(() => {
    const box = document.querySelector('.wechat-chats__thread').getBoundingClientRect();
    const m = document.querySelector('[data-test=wechat-message][data-id="251"]').getBoundingClientRect();
    return m.top >= box.top - 1 && m.top < box.bottom;
  });
  check(inView, 'the earlier page goes in front without moving the message in view');
  await page.locator('[data-test=wechat-earlier]').click();
  await bubble(1).waitFor({ timeout: 20000 });
  check((await messageCount()) === 450, `all 450 messages after two earlier pages (${await messageCount()})`);
  check((await page.locator('[data-test=wechat-earlier]').count()) === 0, 'no earlier page is offered after the first message');
  const lines = await bubble(11).locator('[data-test=wechat-text]').evaluate((e) => e.getClientRects().length && e.innerText);
  check(lines === 'Hello\nworld 🙂', `a text keeps its line break (${JSON.stringify(lines)})`);
  const order = await page.locator('[data-test=wechat-message]').evaluateAll((e) => e.slice(0, 3).map((n) => n.dataset.id));
  check(order.join(',') === '1,2,3', `the oldest messages come first (${order})`);
  for (const [id, what] of [[5, 'picture'], [7, 'video poster']]) {
    // Pictures are asked for as their messages come into view.
    await bubble(id).scrollIntoViewIfNeeded();
    const img = bubble(id).locator('[data-test=wechat-picture]');
    await img.waitFor({ timeout: 20000 });
    const width = await img.evaluate(async (i) => {
      if (!i.complete) await new Promise((r) => { i.onload = i.onerror = r; });
      return i.naturalWidth;
    });
    check(width > 0, `the ${what} loads (${width})`);
  }
  check((await bubble(13).locator('[data-test=wechat-picture]').count()) === 0, 'a picture file that is no image shows nothing');
  await bubble(9).locator('[data-test=wechat-voice-play]').click();
  const voice = bubble(9).locator('[data-test=wechat-voice]');
  await voice.waitFor({ timeout: 20000 });
  const src = await voice.evaluate((a) => a.src);
  check(src.startsWith('data:audio/'), `the voice message plays from a data URL (${src.slice(0, 30)})`);
  await bubble(8).locator('[data-test=wechat-voice-play]').click();
  await bubble(8).getByText('This voice message cannot be played').waitFor({ timeout: 20000 });
  await bubble(5).scrollIntoViewIfNeeded();
  await snap('bob-earliest');

  await page.locator('[data-test=wechat-chat-format]').click();
  await page.locator('.el-select-dropdown__item:visible').getByText('HTML', { exact: true }).click();
  await page.locator('[data-test=wechat-chat-export]').click();
  await success();
  // The document moved into the folder beside it that holds its media.
  const doc = path.join(exports, 'bob', 'bob.html');
  check(!fs.existsSync(path.join(exports, 'bob.html')), 'no document is left beside the media folder');
  const html = fs.existsSync(doc) ? fs.readFileSync(doc, 'utf8') : '';
  check(html.includes('message 450') && html.includes('message 1<'), 'the chat export holds the whole chat');
  const links = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]).filter((l) => !/^(data|https?):/.test(l));
  const dead = links.filter((l) => !fs.existsSync(path.join(exports, 'bob', decodeURIComponent(l))));
  check(links.length >= 4 && dead.length === 0, `every media link of the document resolves (${links.length} links, dead: ${dead})`);
  const reader = await page.context().newPage();
  await reader.goto('file://' + doc);
  const shown = await reader.locator('img').evaluateAll((imgs) =>
    Promise.all(imgs.map((i) => (i.complete ? i.naturalWidth : new Promise((r) => { i.onload = () => r(i.naturalWidth); i.onerror = () => r(0); })))));
  check(shown.length > 0 && shown.every((w) => w > 0), `every picture of the document loads from its folder (${shown})`);
  await snap('exported-chat', reader);
  await reader.close();

  // Friends: the friend filter's list; one ticked and exported.
  await page.locator('.el-tabs__item').getByText('Friends').click();
  await page.locator('[data-test=wechat-friend]').first().waitFor({ timeout: 20000 });
  const friends = await page.locator('[data-test=wechat-friend]').evaluateAll((e) => e.map((n) => n.dataset.user));
  check(JSON.stringify(friends) === JSON.stringify(['wxid_carol', 'wxid_owner_a', 'wxid_zed', 'wxid_bob']), `the friends (${friends})`);
  const bobRow = page.locator('.el-table__row').filter({ has: page.locator('[data-user="wxid_bob"]') });
  check((await bobRow.innerText()).includes('Bobby'), 'a friend shows its remark');
  await bobRow.locator('.el-checkbox').click();
  await page.locator('[data-test=wechat-friend-format]').click();
  await page.locator('.el-select-dropdown__item:visible').getByText('CSV', { exact: true }).click();
  await snap('friends');
  await page.locator('.el-message').first().waitFor({ state: 'detached', timeout: 20000 }).catch(() => undefined);
  await page.locator('[data-test=wechat-friend-export]').click();
  await success();
  const table = path.join(exports, 'friends', 'friends.csv');
  const csv = fs.existsSync(table) ? fs.readFileSync(table, 'utf8') : '';
  check(fs.existsSync(path.join(exports, 'friends', 'avatars', 'wxid_bob.png')), 'the friend table travels with its avatars');
  check(csv.includes('wxid_bob') && !csv.includes('wxid_carol'), `the ticked friend only is exported (${csv.slice(0, 120)})`);
  check(pageErrors.length === 0, `no page errors (${pageErrors.join('; ')})`);
});
