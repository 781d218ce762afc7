// Browser test of the content viewer's messages tab against `tobrin --serve`
// on a generated extracted tree (no device needed):
//   node e2e/messages.mjs --binary PATH/tobrin --out DIR
// Conversations by chat (a group's messages under their senders), a link
// with its preview card and picture, a HEIC photo shown as PNG, a WAV
// recording that plays; the HTML export of the selected conversation is
// opened and its pictures load. A message database that is no database is
// reported in the reader's language, raw text as detail.
// Screenshots per step under DIR. Exit status 0 = pass.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { writeDialogScript } from './dialog_script.mjs';
import { LANGUAGES, beginRun, chooseLanguage, viewerRun } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e messages', out: 'e2e-messages', home: 'tobrin-e2e-messages-' });

const tree = path.join(home, 'backup_unback');
execFileSync('/usr/bin/python3', [new URL('./messages_fixtures.py', import.meta.url).pathname, tree]);
const exports = path.join(home, 'exports');
fs.mkdirSync(exports);
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [{ dialog: 'save', path: path.join(exports, 'chat.html') }]);
// A tree whose message database is other bytes (as one still encrypted is).
const junkTree = path.join(home, 'junk_unback');
fs.mkdirSync(path.join(junkTree, 'var/mobile/Library/SMS'), { recursive: true });
fs.writeFileSync(path.join(junkTree, 'var/mobile/Library/SMS/sms.db'), Buffer.alloc(8192, 0x5a));
const backendCatalogue = (lang) => JSON.parse(fs.readFileSync(new URL(`../../i18n/locales/${lang}.json`, import.meta.url), 'utf8'));

await viewerRun({ label: 'e2e messages', opt, home, out, dialogScript }, async ({ check, page, pageErrors, snap, browser, openViewer }) => {
  await openViewer(tree, 'sms');
  await page.locator('[data-test=pane-sms]').waitFor({ timeout: 20000 });
  const conversations = page.locator('[data-test=sms-conversation]');
  await conversations.nth(1).waitFor({ timeout: 20000 });
  const names = await page.locator('.sms-pane__peer').allInnerTexts();
  check(JSON.stringify(names) === JSON.stringify(['+1 555 0100', 'bob@example.com', 'Hiking']), `conversations newest first (${names})`);
  const previews = await page.locator('.sms-pane__preview').allInnerTexts();
  check(previews[0] === '[Audio]', `the preview of an attachment-only message (${previews[0]})`);
  await snap('conversations');

  await conversations.first().click();
  const thread = page.locator('[data-test=sms-thread]');
  await thread.locator('[data-test=sms-message]').nth(3).waitFor({ timeout: 20000 });
  // The card: its title, service and picture; the link text itself is not shown.
  const card = thread.locator('[data-test=sms-card]');
  await card.locator('[data-test=sms-card-icon]').waitFor({ timeout: 20000 });
  const cardText = await card.innerText();
  check(cardText.includes('Example page') && cardText.includes('example.com'), `the card's lines (${cardText})`);
  check((await card.getAttribute('title')) === 'https://www.example.com/page', 'the card names its address');
  check((await thread.getByText('https://www.example.com/page', { exact: true }).count()) === 0, 'a card hides the message text');
  check((await thread.locator('[data-test=sms-attachment]').count()) === 2, 'the card picture is not listed as an attachment');
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-test=sms-card-icon]');
    return img && img.complete && img.naturalWidth === 120;
  }, null, { timeout: 20000 });
  check(true, 'the card picture loads');
  // The HEIC photo arrives as a PNG.
  const photo = thread.locator('[data-test=sms-picture]');
  await photo.waitFor({ timeout: 20000 });
  check((await photo.getAttribute('src')).startsWith('data:image/png;base64,'), 'the HEIC photo is sent as PNG');
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-test=sms-picture]');
    return img && img.complete && img.naturalWidth === 160 && img.naturalHeight === 120;
  }, null, { timeout: 20000 });
  check(true, 'the photo decodes at its size');
  // The recording plays.
  const audio = thread.locator('[data-test=sms-audio]');
  await audio.waitFor({ timeout: 20000 });
  check((await audio.getAttribute('src')).startsWith('data:audio/wav;base64,'), 'the recording is a WAV data URL');
  const played = await audio.evaluate(async (el) => {
    el.muted = true;
    await el.play();
    await new Promise((r) => setTimeout(r, 300));
    return { duration: el.duration, time: el.currentTime };
  });
  check(Math.abs(played.duration - 1) < 0.05 && played.time > 0, `the recording plays (${JSON.stringify(played)})`);
  await snap('thread');

  // The group chat holds every member's messages, each under its sender;
  // the one-to-one threads hold none of them.
  await conversations.nth(2).click();
  await thread.locator('h3').getByText('Hiking', { exact: true }).waitFor({ timeout: 20000 });
  const groupTexts = await thread.locator('.sms-pane__text').allInnerTexts();
  check(JSON.stringify(groupTexts) === JSON.stringify(['Who is in for Saturday?', 'Me!', 'Count me in', 'Me too']), `the group's messages (${groupTexts})`);
  const senders = await thread.locator('[data-test=sms-sender]').allInnerTexts();
  check(JSON.stringify(senders) === JSON.stringify(['+1 555 0100', 'bob@example.com', 'carol@example.com']), `each member's message names its sender (${senders})`);
  await snap('group');
  await conversations.nth(1).click();
  await thread.locator('h3').getByText('bob@example.com', { exact: true }).waitFor({ timeout: 20000 });
  const bobTexts = await thread.locator('.sms-pane__text').allInnerTexts();
  check(JSON.stringify(bobTexts) === JSON.stringify(['See you <soon> & later']), `the one-to-one thread keeps only its own (${bobTexts})`);
  check((await thread.locator('[data-test=sms-sender]').count()) === 0, 'a one-to-one thread names no sender');
  await conversations.first().click();
  await thread.locator('[data-test=sms-message]').nth(3).waitFor({ timeout: 20000 });

  // The HTML export of the selected conversation.
  await conversations.first().locator('.el-checkbox').click();
  await page.locator('[data-test=export-button]').click();
  await page.locator('.el-message').getByText('Saved').first().waitFor({ timeout: 20000 });
  const folder = path.join(exports, 'chat');
  const doc = path.join(folder, 'chat.html');
  check(fs.existsSync(doc), 'the document moved into its companion folder');
  const media = fs.existsSync(path.join(folder, 'media')) ? fs.readdirSync(path.join(folder, 'media')).sort() : [];
  check(JSON.stringify(media) === JSON.stringify(['IMG_0001.HEIC', 'IMG_0001.HEIC.png', 'card.jpg', 'memo.wav']), `copied media (${media})`);
  const exported = await browser.newPage({ viewport: { width: 900, height: 900 } });
  await exported.goto(pathToFileURL(doc).href);
  await exported.waitForFunction(() => [...document.images].every((i) => i.complete), null, { timeout: 20000 });
  const pictures = await exported.evaluate(() => [...document.images].map((i) => [i.getAttribute('src'), i.naturalWidth]));
  check(pictures.length === 2 && pictures.every(([, w]) => w > 0), `the document's pictures load (${JSON.stringify(pictures)})`);
  const bubbles = await exported.locator('.bubble').count();
  check(bubbles === 4, `one bubble per message of the conversation (${bubbles})`);
  check((await exported.locator('a.file').innerText()).includes('memo.wav'), 'the recording is linked');
  await exported.screenshot({ path: path.join(out, 'export-document.png'), fullPage: true });
  await exported.close();

  // The unreadable database, in both languages: the catalogue's message, the raw text as detail.
  const errorBox = page.locator('.tobrin-error-box');
  for (const [lang, file] of [[LANGUAGES[1], 'zh'], [LANGUAGES[0], 'en']]) {
    await chooseLanguage(page, lang);
    await openViewer(junkTree, 'sms');
    await errorBox.waitFor({ state: 'visible', timeout: 20000 });
    const shown = (await errorBox.locator('.error-box__text').innerText()).trim();
    const want = backendCatalogue(file).unback_data_unreadable;
    check(shown === want, `an unreadable message database says so in ${lang.code} (${shown})`);
    await errorBox.locator('summary').click();
    check((await errorBox.locator('.error-box__detail pre').innerText()).includes('file is not a database'), 'the raw text is the detail');
    await snap(`unreadable-database-${lang.code}`);
    await errorBox.locator('.el-message-box__btns button').click();
    await errorBox.waitFor({ state: 'hidden', timeout: 5000 });
    await openViewer(tree, 'sms');
    await page.locator('[data-test=sms-conversation]').first().waitFor({ timeout: 20000 });
  }
  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
});
