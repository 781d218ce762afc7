// Browser test of the content viewer's photos and voice-memo panes against
// `tobrin --serve` on a generated extracted tree (no device needed):
//   node e2e/media.mjs --binary PATH/tobrin --out DIR
// Thumbnails load as cells come near the view, a live photo gets its clip
// when the pointer rests on it, an HEVC live photo shows its badge, a memo
// plays; both "files" exports copy into folders picked by scripted dialogs.
// Screenshots per step under DIR. Exit status 0 = pass.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { writeDialogScript } from './dialog_script.mjs';
import { beginRun, viewerRun } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e media', out: 'e2e-media', home: 'tobrin-e2e-media-' });

const tree = path.join(home, 'backup_unback');
execFileSync('/usr/bin/python3', [new URL('./media_fixtures.py', import.meta.url).pathname, tree]);
const photoDir = path.join(home, 'photos-out');
const memoDir = path.join(home, 'memos-out');
fs.mkdirSync(photoDir);
fs.mkdirSync(memoDir);
fs.writeFileSync(path.join(photoDir, 'Beach.JPG'), 'mine');
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [
  { dialog: 'folder', path: photoDir },
  { dialog: 'folder', path: memoDir },
]);

await viewerRun({ label: 'e2e media', opt, home, out, dialogScript }, async ({ check, page, pageErrors, snap, openViewer }) => {
  const open = async (kind) => {
    await openViewer(tree, kind);
    await page.locator(`[data-test=pane-${kind}]`).waitFor({ timeout: 20000 });
  };
  const message = async (text) => page.locator('.el-message').getByText(text).first().waitFor({ timeout: 20000 });
  const cell = (file) => page.locator(`[data-cell][data-key="DCIM/100APPLE/${file}"]`);

  // Photos: counts, labels, thumbnails of the cells in view only.
  await open('photos');
  await page.locator('[data-cell]').nth(84).waitFor({ state: 'attached', timeout: 20000 });
  const counts = await page.locator('[data-test=photo-counts]').innerText();
  check(counts === '84 photos, 1 videos', `counts of photos and videos (${counts})`);
  await cell('IMG_0001.JPG').locator('[data-test=photo-thumb]').waitFor({ timeout: 20000 });
  const names = await page.locator('[data-test=photo-name]').evaluateAll((e) => e.slice(0, 5).map((n) => n.textContent));
  check(JSON.stringify(names) === JSON.stringify(['Beach.JPG', 'IMG_0002.HEIC', 'IMG_0003.PNG', 'Clip.MOV', 'IMG_0005.HEIC']),
    `cell labels (${names})`);
  const thumb = await cell('IMG_0001.JPG').locator('[data-test=photo-thumb]').evaluate((i) => ({ w: i.naturalWidth, src: i.src.slice(0, 23) }));
  check(thumb.w === 120 && thumb.src === 'data:image/jpeg;base64,', `the largest thumbnail is shown (${JSON.stringify(thumb)})`);
  await cell('IMG_0003.PNG').locator('[data-test=photo-thumb]').waitFor({ timeout: 10000 });
  check(await cell('IMG_0003.PNG').locator('[data-test=photo-thumb]').evaluate((i) => i.src.startsWith('data:image/png')),
    'a picture without thumbnail shows its own file');
  await cell('IMG_0004.MOV').locator('[data-test=photo-placeholder]').waitFor({ timeout: 10000 });
  await cell('IMG_0005.HEIC').locator('[data-test=photo-placeholder]').waitFor({ timeout: 10000 });
  check((await cell('IMG_0004.MOV').innerText()).includes('1:05'), 'the video shows its duration');
  check(await cell('IMG_0002.JPG').locator('[data-test=live-badge]').isVisible(), 'the HEVC live photo has its badge');
  check((await cell('IMG_0001.JPG').getAttribute('data-test')) === 'live-cell' && (await cell('IMG_0001.JPG').locator('[data-test=live-badge]').count()) === 0,
    'the playable live photo is a live cell');
  const far = cell('IMG_0085.PNG');
  check((await far.locator('[data-test=photo-thumb], [data-test=photo-placeholder]').count()) === 0, 'a cell far below the view has asked nothing yet');
  await snap('photos');

  // Hovering the live cell gives it the clip as a video source.
  await page.evaluate(() => {
    window.__clipSources = [];
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes) if (n instanceof HTMLVideoElement) window.__clipSources.push(n.getAttribute('src'));
    }).observe(document.querySelector('[data-test=photo-grid]'), { subtree: true, childList: true });
  });
  await cell('IMG_0001.JPG').hover();
  await page.waitForFunction(() => window.__clipSources.length > 0, null, { timeout: 10000 });
  const src = await page.evaluate(() => window.__clipSources[0]);
  const clipBytes = Buffer.from(src.split(',')[1], 'base64');
  const wantClip = fs.readFileSync(path.join(tree, 'var/mobile/Media/DCIM/100APPLE/IMG_0001.MOV'));
  check(src.startsWith('data:video/quicktime;base64,') && clipBytes.equals(wantClip), 'the hovered live cell got its clip');
  await snap('photos-live-hover');
  await cell('IMG_0002.JPG').hover();
  await page.waitForTimeout(300);
  check((await page.evaluate(() => window.__clipSources.length)) === 1, 'the HEVC live photo asks for no clip');

  // Scrolling down brings the far cells their thumbnails.
  await far.scrollIntoViewIfNeeded();
  await far.locator('[data-test=photo-thumb]').waitFor({ timeout: 10000 });
  check(true, 'a scrolled-to cell loads its thumbnail');
  await page.locator('[data-test=photo-grid]').evaluate((g) => (g.scrollTop = 0));

  // Export: nothing selected is refused; then three photos into a folder
  // holding Beach.JPG, the JPEG named after its HEIC original as the JPEG it is.
  await page.locator('[data-test=export-button]').click();
  await message('Select the photos to export first.');
  await cell('IMG_0001.JPG').click();
  await cell('IMG_0002.JPG').click();
  await cell('IMG_0003.PNG').click();
  await page.locator('[data-test=photo-selected]').getByText('3 selected').waitFor();
  await page.locator('[data-test=export-button]').click();
  await message('Exported 3 file(s)');
  await snap('photos-exported');
  const copied = fs.readdirSync(photoDir).sort();
  check(JSON.stringify(copied) === JSON.stringify(['Beach.JPG', 'Beach_1.JPG', 'Beach_1.MOV', 'IMG_0002.MOV', 'IMG_0002.jpg', 'IMG_0003.PNG']),
    `the folder's files (${copied})`);
  check(fs.readFileSync(path.join(photoDir, 'Beach.JPG'), 'utf8') === 'mine', 'the file that was there is kept');
  check(fs.readFileSync(path.join(photoDir, 'Beach_1.MOV')).equals(wantClip), 'the clip travels with its photo');

  // Voice memos: rows, a memo playing, a missing recording.
  await open('voicememos');
  await page.locator('[data-test=memo-row]').nth(1).waitFor({ timeout: 20000 });
  const titles = await page.locator('[data-test=memo-title]').allInnerTexts();
  check(JSON.stringify(titles) === JSON.stringify(['Meeting', 'Lost take']), `memo titles (${titles})`);
  check((await page.locator('[data-test=memo-folder]').allInnerTexts()).join() === 'Work', 'the folder label');
  await page.locator('[data-test=memo-row]').first().click();
  const audio = page.locator('[data-test=memo-audio]');
  await audio.waitFor({ timeout: 10000 });
  await page.waitForFunction(() => document.querySelector('[data-test=memo-audio]')?.readyState >= 1, null, { timeout: 10000 });
  await audio.evaluate((a) => a.play());
  await page.waitForFunction(() => document.querySelector('[data-test=memo-audio]')?.currentTime > 0.2, null, { timeout: 10000 });
  const played = await audio.evaluate((a) => ({ src: a.src.slice(0, 22), duration: a.duration, paused: a.paused }));
  check(played.src === 'data:audio/wav;base64,' && Math.abs(played.duration - 1.5) < 0.05, `the memo plays (${JSON.stringify(played)})`);
  check((await page.locator('[data-test=memo-length]').innerText()) === '0:01', 'the length shown');
  await snap('memo-playing');
  await page.locator('[data-test=memo-row]').nth(1).click();
  await page.locator('[data-test=memo-failed]').waitFor({ timeout: 10000 });
  check((await page.locator('[data-test=memo-audio]').count()) === 0, 'a missing recording shows the failure text');
  await snap('memo-missing');

  await page.locator('[data-test=memo-check]').first().click();
  await page.locator('[data-test=export-button]').click();
  await message('Exported 1 file(s)');
  const memos = fs.readdirSync(memoDir);
  check(JSON.stringify(memos) === JSON.stringify(['Meeting.wav']), `the memo is copied under its title (${memos})`);
  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
});
