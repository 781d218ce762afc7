// Browser test of the monitor pages against `tobrin --serve` and the device
// simulator: a session's charts move with the simulated samples on axes with
// units, the value under the pointer shown, while the listener whose channel
// the device refuses says so once, in its chart's place; its record is saved
// through a scripted folder dialog; the process monitor titles its columns
// and scrolls; the read page opens a generated record (the sampled warning,
// its FPS drawn, the images of its folder), the saved one, a dropped one and
// a wrong one. Every page again in both window sizes and both languages.
//   node e2e/monitor.mjs --binary PATH/tobrin --devsim PATH/tobrin-devsim --out DIR
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { writeDialogScript } from './dialog_script.mjs';
import { LAYOUTS, beginRun, launchBrowser, makeChecks, openPage, retryWithWaits, setLanguage, startSimAndProgram, finishRun } from './harness.mjs';

const { opt, home, out } = beginRun({ label: 'e2e monitor', out: 'e2e-monitor-artifacts', home: 'tobrin-e2e-monitor-', devsim: true });

const records = path.join(home, 'records');
execFileSync('/usr/bin/python3', [new URL('./monitor_fixtures.py', import.meta.url).pathname, records]);
const bigRecord = path.join(records, 'big', '2024-05-01_08-30-00-p424242', 'record-1714552300.json');
const dataDir = path.join(home, 'data');
const saveDir = path.join(home, 'saved');
fs.mkdirSync(dataDir);
fs.mkdirSync(saveDir);
fs.mkdirSync(path.join(home, 'tobrin'));
fs.writeFileSync(path.join(home, 'tobrin', 'config.yaml'), `version: 2\ndataPath: ${JSON.stringify(dataDir)}\n`);
const dialogScript = path.join(home, 'dialogs');
writeDialogScript(dialogScript, [
  { dialog: 'folder', path: saveDir },
  { dialog: 'open', path: bigRecord },
]);
const scenario = path.join(home, 'scenario.yaml');
fs.writeFileSync(scenario, [
  'devices:', '  - udid: 00008110-000A1C2E3F40801E', '    connection: USB', '    device_id: 3',
  '    values:', '      "": {DeviceName: Test iPhone, ProductVersion: "16.5", ProductType: "iPhone15,2"}',
  '    services:', '      com.apple.mobile.installation_proxy: {}',
  '      com.apple.instruments.remoteserver.DVTSecureSocketProxy:',
  '        graphics_messages: 0',
  // Fewer processors than the samples' six per-core entries: the CPU chart
  // must average over the device's count.
  '        hardware: {numberOfCpus: 2}',
  '        refused_channels: [com.apple.instruments.server.services.networking]', ''].join('\n'));
const catalogueOf = (lang) => JSON.parse(fs.readFileSync(new URL(`../../i18n/locales/${lang}.json`, import.meta.url), 'utf8'));
const catalogue = catalogueOf('en');
const zhCatalogue = catalogueOf('zh');

// What each layout shows on the monitor pages.
const TEXTS = {
  'en-US': {
    netFailure: `Network failed to start: ${catalogue.ideviceService_fail}`,
    fps: /^Frame rate \d+ fps$/,
    load: /^Load (\d+\.\d)%$/,
    loadTip: /Load\s*\d+\.\d%/,
    fpsTip: /Frame rate\s*\d+ fps/,
    columns: ['Name', 'PID', 'CPU time (user)', 'CPU', 'Disk read', 'Disk written', 'Anonymous memory', 'Resident memory',
              'Virtual memory', 'Memory footprint', 'Threads'],
  },
  'zh-CN': {
    netFailure: `网络 启动失败：${zhCatalogue.ideviceService_fail}`,
    fps: /^帧率 \d+ fps$/,
    load: /^负载 (\d+\.\d)%$/,
    loadTip: /负载\s*\d+\.\d%/,
    fpsTip: /帧率\s*\d+ fps/,
    columns: ['名称', '进程 ID', 'CPU 时间（用户态）', 'CPU 占用', '磁盘读取', '磁盘写入', '匿名内存', '常驻内存', '虚拟内存',
              '内存占用', '线程数'],
  },
};
const RAW_ATTRIBUTES = ['pid', 'name', 'cpuUsage', 'physFootprint', 'memResidentSize', 'memVirtualSize', 'memAnon',
                        'diskBytesRead', 'diskBytesWritten', 'threadCount', 'cpuTotalUser'];

const checks = makeChecks();
const { check } = checks;
const { sim, child, startUrl } = await startSimAndProgram({
  devsim: opt.devsim,
  binary: opt.binary,
  home,
  out,
  scenario,
  env: { TOBRIN_DIALOG_SCRIPT: dialogScript, TOBRIN_PAIR_RECORD_DIR: path.join(home, 'pairs') },
});

let browser;
try {
  browser = await launchBrowser(opt.chromium);
  const { page, pageErrors, snap } = await openPage(browser, out, 400);
  await page.goto(await startUrl);
  await page.locator('[data-test=header]').waitFor({ timeout: 20000 });
  const go = (route) => page.goto(new URL(`/#${route}`, page.url()).href);
  const points = (chart) => page.locator(`[data-chart=${chart}] .live-chart`).getAttribute('data-points').then(Number).catch(() => 0);
  // The texts of a chart's axes (its SVG), and the tooltip under the pointer
  // at a point along the plot.
  const ticks = (chart) => page.locator(`[data-chart=${chart}] .echart svg text`).allTextContents();
  const tooltipAt = async (chart, fraction) => {
    const plot = page.locator(`[data-chart=${chart}] .echart`);
    await plot.scrollIntoViewIfNeeded();
    const box = await plot.boundingBox();
    const read = () => plot.evaluate((el) => [...el.children].find((c) => Number(c.style.zIndex) > 1000 && c.style.display !== 'none')?.innerText ?? '');
    // A chart of many points may take a while to answer the pointer on a busy machine.
    const waits = Array.from({ length: 10 }, (_, tries) => 300 + tries * 200);
    const tip = await retryWithWaits(page, waits, async (pause) => {
      await page.mouse.move(box.x + 2, box.y + 2);
      await page.mouse.move(box.x + box.width * fraction, box.y + box.height * 0.5, { steps: 4 });
      await pause();
      return read();
    }, (text) => !!text);
    return tip || read();
  };
  // Chart cards whose content runs past their right edge.
  const overflowing = () => page.locator('[data-chart]').evaluateAll((cards) =>
    cards.filter((c) => c.scrollWidth > c.clientWidth + 1).map((c) => c.getAttribute('data-chart')));

  // A session in one layout: the charts draw the listeners' samples on axes
  // with units; the network listener, whose channel the device refuses,
  // says so once, in its chart's place, and the others go on.
  async function session(layout, detailed) {
    const text = TEXTS[layout.lang];
    await go('/device/system-monitors/all-monitor');
    await page.locator('[data-test=monitor-start]').waitFor({ timeout: 20000 });
    await page.locator('[data-test=monitor-start]').click();
    const failure = page.locator('[data-chart=net] [data-test=chart-failure]');
    await failure.waitFor({ timeout: 30000 });
    check((await failure.innerText()).trim() === text.netFailure, `${layout.name}: the refused listener told in its chart's place (${await failure.innerText()})`);
    check(await page.locator('.el-message').count() === 0, `${layout.name}: no message box covers the toolbar`);
    check(await page.locator('[data-test=chart-failure]').count() === 1, `${layout.name}: the failure is told once`);
    await page.waitForFunction(() => ['cpu', 'mem', 'fps'].every((c) => Number(document.querySelector(`[data-chart=${c}] .live-chart`)?.getAttribute('data-points') ?? 0) >= 3),
      null, { timeout: 30000 });
    if (detailed) {
      const first = await points('cpu');
      await page.waitForFunction((n) => Number(document.querySelector('[data-chart=cpu] .live-chart')?.getAttribute('data-points') ?? 0) > n, first, { timeout: 20000 });
      check(true, 'the CPU chart gains a point every second');
    }
    const fpsText = (await page.locator('[data-chart=fps] .live-chart__values').innerText()).trim();
    check(text.fps.test(fpsText) && fpsText.includes(' 59 '), `${layout.name}: the FPS chart shows the device's frame rate (${fpsText})`);
    // The simulator's total load is 25-34 %, summed over the cores; the count
    // may answer after the first samples.
    const averaged = await page.waitForFunction((re) => {
      const m = new RegExp(re).exec(document.querySelector('[data-chart=cpu] .live-chart__values')?.innerText.trim() ?? '');
      return m && Number(m[1]) >= 12.5 && Number(m[1]) <= 17;
    }, text.load.source, { timeout: 20000 }).then(() => true, () => false);
    const cpuText = (await page.locator('[data-chart=cpu] .live-chart__values').innerText()).trim();
    check(averaged, `${layout.name}: the CPU chart averages over the device's processor count (${cpuText})`);
    const cpuTicks = await ticks('cpu');
    check(cpuTicks.includes('0%') && cpuTicks.includes('100%'), `${layout.name}: the CPU load on a 0-100 % axis (${cpuTicks.join(' ')})`);
    const memTicks = await ticks('mem');
    check(memTicks.some((t) => / MB$/.test(t)), `${layout.name}: memory on an axis in bytes (${memTicks.join(' ')})`);
    const fpsTicks = await ticks('fps');
    check(fpsTicks.some((t) => / fps$/.test(t)), `${layout.name}: frame rate on an axis in fps (${fpsTicks.join(' ')})`);
    const tip = await tooltipAt('cpu', 0.6);
    check(text.loadTip.test(tip), `${layout.name}: the value under the pointer (${tip.replace(/\n/g, ' ')})`);
    check((await overflowing()).length === 0, `${layout.name}: every chart fits its card (${await overflowing()})`);
    check(await page.locator('[data-test=monitor-stop]').isVisible(), `${layout.name}: the session runs on with the other listeners`);
    await snap(`charts-moving-${layout.name}`);
    await page.locator('[data-test=monitor-stop]').click();
    await page.locator('[data-test=monitor-start]').waitFor({ timeout: 20000 });
  }

  // The process monitor: the system listener alone fills a table with the
  // device's per-process values, titled and in units, one name column; the
  // table scrolls sideways to its last column.
  async function processMonitor(layout) {
    const text = TEXTS[layout.lang];
    await go('/device/system-monitors/process-monitor');
    const table = page.locator('[data-test=process-monitor-table]');
    await table.waitFor({ timeout: 20000 });
    const notesRow = table.locator('.el-table__row').filter({ hasText: 'Notes Plus' });
    await notesRow.first().waitFor({ timeout: 30000 });
    const headers = (await table.locator('thead th').allInnerTexts()).map((h) => h.trim()).filter(Boolean);
    check(JSON.stringify(headers) === JSON.stringify(text.columns), `${layout.name}: the catalogue's column titles, one name column (${headers.join(',')})`);
    check(!headers.some((h) => RAW_ATTRIBUTES.includes(h)), `${layout.name}: no attribute key as a title`);
    const cells = (await notesRow.first().locator('td').allInnerTexts()).map((c) => c.trim());
    const at = (title) => cells[text.columns.indexOf(title) + 1];
    check(at(text.columns[0]) === 'Notes Plus' && at(text.columns[1]) === '101', `${layout.name}: the app process by its display name and id (${cells.join('|')})`);
    check(/^\d+(\.\d)? (KB|MB)$/.test(at(text.columns[9])) && /^\d+(\.\d)? (KB|MB)$/.test(at(text.columns[4])),
          `${layout.name}: bytes in readable units (${at(text.columns[9])}, ${at(text.columns[4])})`);
    check(/^\d+(\.\d)? (ms|s|毫秒|秒)$/.test(at(text.columns[2])), `${layout.name}: CPU time in readable units (${at(text.columns[2])})`);
    const titleCells = await table.locator('thead th .cell').evaluateAll((cs) => cs.filter((c) => c.textContent.trim())
      .map((c) => ({ h: c.offsetHeight, cut: c.scrollWidth > c.clientWidth + 1 ? c.textContent.trim() : '' })));
    const heights = titleCells.map((c) => c.h);
    const cut = titleCells.map((c) => c.cut).filter(Boolean);
    check(Math.max(...heights) === Math.min(...heights) && cut.length === 0,
          `${layout.name}: every column title whole on one line (${heights}; cut: ${cut})`);
    // Scrolled to its end, the last column shows whole inside the table.
    const reach = await table.evaluate((t) => {
      const wrap = t.querySelector('.el-table__body-wrapper .el-scrollbar__wrap');
      const scrolls = wrap.scrollWidth > wrap.clientWidth;
      wrap.scrollLeft = wrap.scrollWidth;
      wrap.dispatchEvent(new Event('scroll'));
      const last = t.querySelector('tbody tr td:last-child .cell');
      return { scrolls, wide: t.getBoundingClientRect().width < wrap.scrollWidth, right: last.getBoundingClientRect().right, edge: wrap.getBoundingClientRect().right,
               clipped: last.scrollWidth > last.clientWidth + 1, bar: !!t.querySelector('.el-scrollbar__bar.is-horizontal .el-scrollbar__thumb') };
    });
    await page.waitForTimeout(200);
    check(reach.right <= reach.edge + 1 && !reach.clipped && (!reach.scrolls || reach.bar),
          `${layout.name}: the table scrolls to its last column instead of cutting it (${JSON.stringify(reach)})`);
    await snap(`process-monitor-${layout.name}`);
  }

  // The read page: a record past the point cap, its FPS stream drawn.
  async function readBig(layout) {
    const text = TEXTS[layout.lang];
    await go('/device/system-monitors/read-monitor');
    await page.locator('[data-test=read-monitor-drop]').waitFor({ timeout: 20000 });
    await dropOn(bigRecord);
    await page.locator('[data-test=read-monitor-sampled]').waitFor({ timeout: 30000 });
    await page.locator('[data-chart=fps] .live-chart').waitFor({ timeout: 20000 });
    check(await points('fps') === 60000, `${layout.name}: the record's FPS chart draws its 60,000 points (${await points('fps')})`);
    const tip = await tooltipAt('fps', 0.5);
    check(text.fpsTip.test(tip), `${layout.name}: the record's frame rate under the pointer (${tip.replace(/\n/g, ' ')})`);
    check((await overflowing()).length === 0, `${layout.name}: every chart of the record fits its card`);
    await snap(`read-big-${layout.name}`);
  }

  // A record dropped on the page (the file manager's file URI).
  const dropOn = async (file) => {
    await page.evaluate((uri) => {
      const dt = new DataTransfer();
      dt.setData('text/uri-list', uri);
      const target = document.querySelector('[data-test=read-monitor-page]');
      target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, `file://${file.split('/').map(encodeURIComponent).join('/')}`);
  };

  // 1. A session, in the first layout.
  const [firstLayout, ...otherLayouts] = LAYOUTS;
  await go('/device/system-monitors/all-monitor');
  await page.locator('[data-test=monitor-page]').waitFor({ timeout: 20000 });
  const chosen = await page.locator('[data-test=monitor-charts] .el-checkbox.is-checked').allInnerTexts();
  check(JSON.stringify(chosen) === JSON.stringify(['CPU', 'Memory', 'FPS', 'Network']), `default charts (${chosen})`);
  await snap('monitor-idle');
  await session(firstLayout, true);
  const save = page.locator('[data-test=monitor-save]');
  check(!(await save.isDisabled()), 'the stopped session can be saved');
  await snap('session-closed');

  // 2. Save: the scripted folder dialog, the waiting text, the success note.
  await save.click();
  await page.locator('.el-message--success').filter({ hasText: 'Monitor data saved' }).waitFor({ timeout: 20000 });
  const saved = fs.readdirSync(saveDir);
  check(saved.length === 1 && /^record-\d+\.json$/.test(saved[0]), `the record alone is saved (${saved})`);
  const savedPath = path.join(saveDir, saved[0] ?? 'none');
  const savedRecord = saved.length === 1 ? JSON.parse(fs.readFileSync(savedPath, 'utf8')) : {};
  check(JSON.stringify(savedRecord.charts) === JSON.stringify(['cpu', 'mem', 'fps', 'net']), `the saved record names its charts (${Object.keys(savedRecord)})`);
  check(savedRecord.system?.length >= 3 && savedRecord.gpu?.length >= 3 && !savedRecord.network,
        `the record holds the samples of the listeners that ran (${savedRecord.system?.length} system, ${savedRecord.gpu?.length} gpu)`);
  await snap('saved');

  // 2b. The process monitor.
  await processMonitor(firstLayout);

  // 3. The read page: a record past the point cap, with its screenshots.
  await go('/device/system-monitors/read-monitor');
  await page.locator('[data-test=read-monitor-drop]').waitFor({ timeout: 20000 });
  await snap('read-empty');
  await page.locator('[data-test=read-monitor-open]').click();
  const sampled = page.locator('[data-test=read-monitor-sampled]');
  await sampled.waitFor({ timeout: 30000 });
  const warning = (await sampled.innerText()).trim();
  check(warning === 'Large recording — simplified view (60100 of 70100 data points)', `the sampled warning (${warning})`);
  const cards = await page.locator('[data-chart]').evaluateAll((els) => els.map((e) => e.getAttribute('data-chart')));
  check(JSON.stringify(cards) === JSON.stringify(['cpu', 'mem', 'fps']), `the record's charts (${cards})`);
  const fpsPoints = (await page.locator('[data-chart=fps]').innerText()).includes('60000 data points');
  check(fpsPoints, 'the gpu stream arrives thinned to 60,000 points');
  check(await points('fps') === 60000, `the record's FPS chart draws them (${await points('fps')})`);
  const images = page.locator('[data-test=screenshot-strip] img');
  await images.nth(1).waitFor({ timeout: 20000 });
  await page.waitForFunction(() => [...document.querySelectorAll('[data-test=screenshot-strip] img')].every((i) => i.complete && i.naturalWidth > 0), null, { timeout: 20000 });
  const widths = await images.evaluateAll((imgs) => imgs.map((i) => i.naturalWidth));
  check(JSON.stringify(widths) === JSON.stringify([90, 90]), `the record's screenshots load from its folder (${widths})`);
  await images.nth(1).scrollIntoViewIfNeeded();
  await snap('read-big');

  // 3b. The record this run saved: its own FPS samples drawn.
  await dropOn(savedPath);
  await page.locator('[data-test=read-monitor-path]').filter({ hasText: saved[0] ?? 'none' }).waitFor({ timeout: 20000 });
  await page.locator('[data-chart=fps] .live-chart').waitFor({ timeout: 20000 });
  const savedFps = await points('fps');
  check(savedFps >= 3 && savedFps === savedRecord.gpu.length, `the saved record's FPS drawn (${savedFps} of ${savedRecord.gpu?.length})`);
  await snap('read-saved');

  // 4. A record dropped on the page.
  const small = path.join(records, 'small', 'record-small.json');
  await dropOn(small);
  await page.locator('[data-test=read-monitor-path]').filter({ hasText: 'record-small.json' }).waitFor({ timeout: 20000 });
  check(!(await sampled.isVisible()), 'a small record shows no warning');
  check((await page.locator('[data-chart=fps]').innerText()).includes('20 data points'), 'the dropped record is shown');
  await snap('read-dropped');

  // 5. Not a record: the loader's error in the error box.
  await dropOn(path.join(records, 'list.json'));
  const box = page.locator('.tobrin-error-box');
  await box.waitFor({ state: 'visible', timeout: 20000 });
  const shown = (await box.locator('.error-box__text').innerText()).trim();
  const detail = await box.locator('pre').textContent();
  check(shown === catalogue.file_type_error && detail.includes('the top level is not an object'),
        `a file that is no record is refused (${shown} / ${detail})`);
  await snap('read-wrong');
  await box.locator('.el-message-box__btns button').click();

  // 6. The same pages in the other window sizes and languages.
  for (const layout of otherLayouts) {
    await page.setViewportSize(layout.size);
    await setLanguage(page, layout.lang);
    await session(layout, false);
    await processMonitor(layout);
    await readBig(layout);
  }

  check(pageErrors.length === 0, `no uncaught page errors ${pageErrors.join(' | ')}`);
} catch (e) {
  checks.failures++;
  console.error(`FAIL: ${e instanceof Error ? e.stack : e}`);
} finally {
  await finishRun({ label: 'e2e monitor', checks, out, browser, children: [child, sim], home });
}
