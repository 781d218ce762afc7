// Browser test of the exported chat documents: a WhatsApp chat and a WeChat
// group chat are exported as HTML through the export call of `tobrin
// --serve` (scripted save dialogs), then opened from their folders in
// chromium: every picture loads, audio and video sources name copied files,
// a WeChat voice message plays as its converted WAV file, a text holding
// markup shows as text and runs nothing. The WeChat contacts
// and the WhatsApp chat also go through their own bound methods, which end
// as the export call does (the file moved into the folder of its media),
// and the WhatsApp readers answer over the bridge.
//   node e2e/chat_documents.mjs --binary PATH/tobrin --out DIR
// Screenshots under DIR. Exit status 0 = pass.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeDialogScript } from './dialog_script.mjs';
import { START_URL, apiOf, beginRun, finishRun, launchBrowser, makeChecks, openPage, programEnv, waitOutput } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e chat documents', out: 'e2e-chat-documents', home: 'tobrin-e2e-chats-' });

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const whatsapp = path.join(home, 'wa_tree');
const wechat = path.join(home, 'wx_tree');
execFileSync('/usr/bin/python3', [path.join(root, 'unback/whatsapp/oracle/whatsapp_tree.py'), whatsapp]);
execFileSync('/usr/bin/python3', [path.join(root, 'unback/wechat/oracle/wechat_tree.py'), wechat]);
// Markup in a message text and in a name: it must reach the page as text.
const SCRIPT_TEXT = '<img src=x onerror="document.title=\'ran\'"> <script>document.title="ran"</script>';
execFileSync('/usr/bin/python3', ['-c', [
  'import sqlite3,sys',
  'c=sqlite3.connect(sys.argv[1])',
  'c.execute("UPDATE ZWAMESSAGE SET ZTEXT=? WHERE Z_PK=2", (sys.argv[2],))',
  'c.commit()'].join('\n'),
  path.join(whatsapp, 'Apps/group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite'), SCRIPT_TEXT]);

// One second of a 440 Hz tone as the SILK voice of Bob's message 9, found before its fake "9.m4a".
const ACCOUNT = 'd4ef1c150ace9ab890ff3a0a079aea7e';
const md5 = (s) => crypto.createHash('md5').update(s).digest('hex');
const pcm = Buffer.alloc(2 * 24000);
for (let i = 0; i < 24000; i++) pcm.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 24000)), 2 * i);
const silk = execFileSync('/usr/bin/node', [path.join(root, 'unback/wechat/silk/encode.mjs')], { input: pcm });
fs.writeFileSync(path.join(wechat, 'Apps/com.tencent.xin/Documents', ACCOUNT, 'Audio', md5('wxid_bob'), '9.aud'), silk);

const dataDir = path.join(home, 'data');
fs.mkdirSync(dataDir);
fs.mkdirSync(path.join(home, 'tobrin'));
fs.writeFileSync(path.join(home, 'tobrin', 'config.yaml'), `version: 2\ndataPath: ${JSON.stringify(dataDir)}\n`);
const exports = path.join(home, 'exports');
fs.mkdirSync(exports);
const target = (name) => path.join(exports, name);
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [
  { dialog: 'save', path: target('anna.html') },
  { dialog: 'save', path: target('group.html') },
  { dialog: 'save', path: target('bob.html') },
  { dialog: 'save', path: target('friends.csv') },
  { dialog: 'save', path: target('anna.json') },
]);

const checks = makeChecks();
const { check } = checks;
const log = fs.createWriteStream(path.join(out, 'program.log'), { flags: 'a' });
const env = programEnv(home, { TOBRIN_DIALOG_SCRIPT: dialogScript, TOBRIN_USBMUXD_SOCKET: path.join(home, 'no-usbmuxd.sock') });
const child = spawn(opt.binary, ['--serve'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
child.stderr.pipe(log);
const startUrl = waitOutput(child, START_URL, 'start URL of the program', log);

// Opens an exported document from its folder and checks what it refers to.
async function checkDocument(browser, file, label, snap) {
  const { page, pageErrors } = await openPage(browser, out, 300);
  await page.goto('file://' + file);
  await page.waitForLoadState('load');
  const facts = await page.evaluate(async () => {
    const imgs = [...document.images];
    await Promise.all(imgs.map((i) => (i.complete ? null : new Promise((r) => { i.onload = i.onerror = r; }))));
    const media = [...document.querySelectorAll('audio, video')].map((m) => ({ src: m.src, poster: m.poster || '' }));
    return {
      title: document.title,
      images: imgs.map((i) => ({ src: i.src, width: i.naturalWidth })),
      media,
      scripts: document.scripts.length,
      bodyText: document.body.innerText,
    };
  });
  check(facts.images.length > 0, `${label}: the document shows pictures (${facts.images.length})`);
  for (const img of facts.images) check(img.width > 0, `${label}: picture loads: ${img.src}`);
  for (const m of facts.media) {
    for (const src of [m.src, m.poster].filter(Boolean)) {
      check(src.startsWith('file://') && fs.existsSync(fileURLToPath(src)), `${label}: media source is a copied file: ${src}`);
    }
  }
  check(facts.scripts === 0, `${label}: no script element in the document`);
  check(pageErrors.length === 0, `${label}: no page errors (${pageErrors.join('; ')})`);
  await snap(label, page);
  return { page, facts };
}

let browser;
try {
  browser = await launchBrowser(opt.chromium);
  const { page, snap } = await openPage(browser, out, 400);
  await page.goto(await startUrl);
  const api = apiOf(page);

  const wa = await api(112, [whatsapp, 'whatsapp-messages', 'html', JSON.stringify({ ChatJID: '4915550001@s.whatsapp.net' })]);
  check(wa.Status === 0, `WhatsApp chat exported (${JSON.stringify(wa)})`);
  // The media folder exists, so the document travelled into it.
  check(wa.Data === target('anna'), `the export reports the companion folder (${wa.Data})`);
  const waDoc = path.join(target('anna'), 'anna.html');
  check(fs.existsSync(waDoc), 'the document moved into its folder');
  const { facts: waFacts } = await checkDocument(browser, waDoc, 'whatsapp-chat', snap);
  check(waFacts.title === 'Anna\u00a0 Peer', `the script in a text did not run (title ${waFacts.title})`);
  check(waFacts.bodyText.includes('<img src=x onerror='), 'the markup of a text shows as text');
  check(waFacts.media.some((m) => m.src.endsWith('/media/voice.opus')), 'the voice message plays its copied file');
  check(waFacts.media.some((m) => m.src.endsWith('/media/IMG_2.mov') && m.poster.endsWith('/media/x2.jpg')), 'the video has its poster');

  const wx = await api(112, [wechat, 'wechat-messages', 'html',
    JSON.stringify({ Account: 'd4ef1c150ace9ab890ff3a0a079aea7e', UserName: '12345@chatroom' })]);
  check(wx.Status === 0, `WeChat group chat exported (${JSON.stringify(wx)})`);
  const wxDoc = fs.statSync(wx.Data).isDirectory() ? path.join(wx.Data, 'group.html') : wx.Data;
  const { facts: wxFacts } = await checkDocument(browser, wxDoc, 'wechat-group', snap);
  check(wxFacts.bodyText.includes('hi all'), 'the group chat shows its messages');

  // Bob's chat: its voice message plays in the browser, a second long.
  const bob = await api(112, [wechat, 'wechat-messages', 'html', JSON.stringify({ Account: ACCOUNT, UserName: 'wxid_bob' })]);
  check(bob.Status === 0, `WeChat chat with voice messages exported (${JSON.stringify(bob)})`);
  const bobDoc = fs.statSync(bob.Data).isDirectory() ? path.join(bob.Data, 'bob.html') : bob.Data;
  const { page: bobPage, facts: bobFacts } = await checkDocument(browser, bobDoc, 'wechat-voice', snap);
  check(bobFacts.media.some((m) => m.src.endsWith('/media/9.wav')), `the voice message is its converted file (${JSON.stringify(bobFacts.media)})`);
  const played = await bobPage.evaluate(async () => {
    const audio = [...document.querySelectorAll('audio')].find((a) => a.src.endsWith('/media/9.wav'));
    if (!audio) return null;
    if (audio.readyState < 1 && !audio.error) await new Promise((r) => { audio.onloadedmetadata = audio.onerror = r; audio.load(); });
    return { duration: audio.duration, error: audio.error ? audio.error.code : 0 };
  });
  check(played !== null && played.error === 0 && Math.abs(played.duration - 1) < 0.05,
    `the browser plays the voice message (${JSON.stringify(played)})`);

  const friends = await api(120, [wechat, 'd4ef1c150ace9ab890ff3a0a079aea7e', 'csv', ['wxid_bob']]);
  check(friends.Status === 0 && friends.Data === target('friends') && fs.existsSync(target('friends/friends.csv')),
    `contacts through their own method, moved beside their avatars (${JSON.stringify(friends)})`);
  const archive = await api(122, [whatsapp, '4915550001@s.whatsapp.net', 'json']);
  // The HTML export above made "anna": this one's folder is the next free name.
  const archiveFile = target('anna_1/anna.json');
  check(archive.Status === 0 && archive.Data === target('anna_1') && fs.existsSync(archiveFile),
    `WhatsApp chat through its own method, moved beside its media (${JSON.stringify(archive)})`);
  const doc = fs.existsSync(archiveFile) ? JSON.parse(fs.readFileSync(archiveFile, 'utf8')) : {};
  check(doc.app === 'whatsapp' && doc.messageCount === 13, `the archive holds the chat (${doc.messageCount})`);
  // The WhatsApp readers over the bridge.
  const peer = '4915550001@s.whatsapp.net';
  const chats = await api(175, [whatsapp]);
  check(chats.Status === 0 && chats.Data.length === 4, `chat list (${chats.Data?.length})`);
  const page1 = await api(178, [whatsapp, peer, 5, 0]);
  check(page1.Status === 0 && page1.Data.Messages.length > 0 && page1.Data.HasMore === true, 'a first page with more to come');
  const calls = await api(174, [whatsapp]);
  check(calls.Status === 0 && calls.Data.length === 1 && calls.Data[0].JID === peer && calls.Data[0].Duration === 30,
    `call list (${JSON.stringify(calls.Data)?.slice(0, 200)})`);
  const profile = await api(173, [whatsapp, peer]);
  check(profile.Status === 0 && profile.Data.HasProfile === false, 'no business database: an empty profile');
  const own = await api(171, [whatsapp]);
  check(own.Status === 0 && own.Data.startsWith('data:image/jpeg;base64,'), 'the owner avatar');
  const media = await api(177, [whatsapp, 'Media/4915550001@s.whatsapp.net/a/b/IMG_1.jpg']);
  check(media.Data.startsWith('data:image/png;base64,'), 'a picture as data URL');
  const audio = await api(172, [whatsapp, 'Media/x/voice.opus']);
  check(audio.Data.startsWith('data:audio/ogg;base64,'), 'a voice message as data URL');
  const refused = await api(121, [wechat, 'd4ef1c150ace9ab890ff3a0a079aea7e', 'wxid_bob', 'xlsx']);
  check(refused.Status === 1 && refused.Data === 'This export format is not supported.', `an unknown format is refused (${refused.Data})`);
} catch (e) {
  checks.failures++;
  console.error('FAIL: exception', e);
} finally {
  await finishRun({ label: 'e2e chat documents', checks, out, browser, children: [child], home });
}
