// @vitest-environment jsdom
// The monitor pages' rules: the start's services and process ids, listener
// failures closing the session, the size limit, saving, and reading a
// dropped record's path and figures.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { configureBridge } from '../../bridge/call';
import { Method } from '../../bridge/methods';
import { i18n } from '../../locales';
import { useMonitorStore } from '../../stores/monitor';
import { ok, startBackend, waitFor, type TestBackend } from '../../testing/backend';
import { FailureTracker, chartTitlesOf, pidsFor, servicesFor } from './charts';
import { localFileUrl, recordScreenshots, sampledWarning } from './files';
import { droppedPath } from '../../ui/drop';

describe('session start', () => {
  it('passes the distinct services of the charts, system always first', () => {
    expect(servicesFor([])).toEqual(['system']);
    expect(servicesFor(['fps', 'gpu', 'net', 'cpu', 'stutter', 'bogus'])).toEqual(['system', 'gpu', 'network', 'core']);
    expect(servicesFor(['energy', 'mem'])).toEqual(['system', 'energy']);
  });

  it('passes the chosen pids only to the charts that take them', () => {
    expect(pidsFor(['cpu'], [])).toEqual([-1]);
    expect(pidsFor(['fps', 'net'], [12, 13])).toEqual([-1]);
    expect(pidsFor(['mem'], [12, 13])).toEqual([12, 13]);
    expect(pidsFor(['energy', 'fps'], [7])).toEqual([7]);
  });

  it('names a failed service by its charts on show', () => {
    expect(chartTitlesOf('gpu', ['cpu', 'gpu', 'fps'])).toEqual(['CHART_GPU', 'CHART_FPS']);
    const f = new FailureTracker(['system', 'gpu']);
    expect(f.add('gpu')).toBe(true);
    expect(f.add('gpu')).toBe(false);
    expect(f.add('energy')).toBe(false);
    expect(f.allFailed).toBe(false);
    f.add('system');
    expect(f.allFailed).toBe(true);
  });
});

describe('record files', () => {
  it('reads the path of a dropped file', () => {
    expect(droppedPath('file:///home/u/My%20Records/record-1.json\r\n', '')).toBe('/home/u/My Records/record-1.json');
    expect(droppedPath('# comment\nfile:///a/b.json', '')).toBe('/a/b.json');
    expect(droppedPath('', '/plain/path.json')).toBe('/plain/path.json');
    expect(droppedPath('', 'relative.json')).toBe('');
    expect(droppedPath('https://example.com/x.json', '')).toBe('');
  });

  it('builds local-file addresses segment by segment', () => {
    expect(localFileUrl('/data/2024 05/#1?.png')).toBe('/data/2024%2005/%231%3F.png');
  });

  it('warns only when points were left out', () => {
    expect(sampledWarning(undefined)).toBeNull();
    const stats = { fileSize: 1, trimmed: true, sampled: true, totalPoints: { system: 100000, gpu: 10 }, keptPoints: { system: 60000, gpu: 10 } };
    expect(sampledWarning(stats)).toEqual({ kept: 60010, total: 100010 });
    expect(sampledWarning({ ...stats, sampled: false })).toBeNull();
    expect(sampledWarning({ ...stats, keptPoints: stats.totalPoints })).toBeNull();
  });

  it('places a record\'s screenshots in its folder', () => {
    expect(recordScreenshots([{ ImagePath: '1.png', TimeStamp: 5 }, { ImagePath: '' }, 3], '/r')).toEqual([
      { ImagePath: '/r/1.png', TimeStamp: 5 },
    ]);
    expect(recordScreenshots(null, '/r')).toEqual([]);
  });
});

describe('monitor session', () => {
  let be: TestBackend;
  beforeAll(async () => {
    be = await startBackend();
    configureBridge({ baseUrl: be.url, failedText: () => 'CALL_FAILED' });
  });
  afterAll(() => be.close());
  beforeEach(() => {
    be.calls.length = 0;
    be.handlers.clear();
    be.handlers.set(Method.LogEvent, () => ok());
    be.handlers.set(Method.StartListeners, () => ok('/data/2024-05-01_08-30-00-p1'));
    be.handlers.set(Method.CloseListeners, () => ok('/data/2024-05-01_08-30-00-p1/record-1.json'));
    i18n.global.locale.value = 'en-US';
    setActivePinia(createPinia());
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    document.body.innerHTML = '';
  });
  const callsOf = (id: number) => be.calls.filter((c) => c.id === id);

  it('starts with the services and stops with the charts', async () => {
    const m = useMonitorStore();
    expect(await m.start(['cpu', 'fps'], [42])).toBe(true);
    expect(callsOf(Method.StartListeners)[0].args).toEqual([['system', 'gpu'], [42]]);
    expect(m.recordDir).toBe('/data/2024-05-01_08-30-00-p1');
    expect(await m.stop()).toBe(true);
    expect(callsOf(Method.CloseListeners)[0].args).toEqual([['system', 'gpu'], '/data/2024-05-01_08-30-00-p1', ['cpu', 'fps']]);
    expect(m.recordPath).toBe('/data/2024-05-01_08-30-00-p1/record-1.json');
  });

  it('closes the session once every started service failed', async () => {
    const m = useMonitorStore();
    await m.start(['cpu', 'gpu'], []);
    await m.listenerFailed({ Service: 'gpu', Message: 'The developer service could not be started' });
    expect(m.running).toBe(true);
    expect(m.chartFailures).toEqual({ gpu: 'GPU failed to start: The developer service could not be started' });
    await m.listenerFailed({ Service: 'gpu', Message: 'again' });
    await m.listenerFailed({ Service: 'system', Message: 'x' });
    expect(m.running).toBe(false);
    expect(callsOf(Method.CloseListeners)).toHaveLength(1);
    expect(m.chartFailures).toEqual({ cpu: 'CPU failed to start: x', gpu: 'GPU failed to start: The developer service could not be started' });
  });

  it('tells each failure once, in its charts\' places, and forgets it at the next start', async () => {
    const m = useMonitorStore();
    await m.start(['fps', 'gpu', 'net'], []);
    await m.listenerFailed({ Service: 'gpu', Message: 'no graphics' });
    await m.listenerFailed({ Service: 'network', Message: 'refused' });
    await m.listenerFailed({ Service: 'network', Message: 'refused' });
    expect(m.chartFailures).toEqual({
      fps: 'FPS failed to start: no graphics',
      gpu: 'GPU failed to start: no graphics',
      net: 'Network failed to start: refused',
    });
    expect(m.otherFailures).toEqual([]);
    expect(document.querySelectorAll('.el-message')).toHaveLength(0);
    i18n.global.locale.value = 'zh-CN';
    expect(m.chartFailures.net).toBe('网络 启动失败：refused');
    i18n.global.locale.value = 'en-US';
    await m.stop();
    await m.start(['fps'], []);
    expect(m.chartFailures).toEqual({});
    await m.listenerFailed({ Service: 'system', Message: 'sysmon refused' });
    expect(m.chartFailures).toEqual({});
    expect(m.otherFailures).toEqual(['system failed to start: sysmon refused']);
  });

  it('stops at the size limit and offers to save at once', async () => {
    be.handlers.set(Method.MonitorRecordSize, () => ok({ Bytes: 600 * 1024 * 1024, Screenshots: 3 }));
    be.handlers.set(Method.OpenDirectoryDialog, () => ok(''));
    const m = useMonitorStore();
    await m.start(['cpu'], []);
    const done = m.sizeLimit();
    await waitFor(() => document.body.textContent!.includes('Recording reached the 4 GB limit'));
    expect(m.running).toBe(false);
    (document.querySelector('.monitor-size-limit .el-button--primary') as HTMLElement).click();
    await waitFor(() => document.body.textContent!.includes('This recording is about 600 MB with 3 screenshots'));
    (document.querySelector('.monitor-save-confirm .el-button--primary') as HTMLElement).click();
    await done;
    expect(callsOf(Method.OpenDirectoryDialog)).toHaveLength(1);
    expect(callsOf(Method.ExportMonitorFile)).toHaveLength(0);
  });
});

describe('failures before the start answers', () => {
  let be: TestBackend;
  beforeAll(async () => {
    be = await startBackend();
    configureBridge({ baseUrl: be.url, failedText: () => 'CALL_FAILED' });
  });
  afterAll(() => be.close());

  it('still close the session once it has started', async () => {
    setActivePinia(createPinia());
    const m = useMonitorStore();
    let answer: () => void = () => undefined;
    be.handlers.set(Method.LogEvent, () => ok());
    be.handlers.set(Method.StartListeners, async () => {
      await new Promise<void>((r) => (answer = r));
      return ok('/data/dir');
    });
    be.handlers.set(Method.CloseListeners, () => ok('/data/dir/record-2.json'));
    const started = m.start(['fps'], []);
    await waitFor(() => be.calls.some((c) => c.id === Method.StartListeners));
    await m.listenerFailed({ Service: 'system', Message: 'a' });
    await m.listenerFailed({ Service: 'gpu', Message: 'b' });
    answer();
    await started;
    expect(m.running).toBe(false);
    expect(be.calls.filter((c) => c.id === Method.CloseListeners)).toHaveLength(1);
    expect(m.recordPath).toBe('/data/dir/record-2.json');
  });
});

describe('read-monitor page', () => {
  let be: TestBackend;
  beforeAll(async () => {
    be = await startBackend();
    configureBridge({ baseUrl: be.url, failedText: () => 'CALL_FAILED' });
  });
  afterAll(() => be.close());

  it('says so when the loaded record cannot be fetched', async () => {
    const { mount, flushPromises } = await import('@vue/test-utils');
    const ElementPlus = (await import('element-plus')).default;
    const ReadMonitorPage = (await import('./ReadMonitorPage.vue')).default;
    be.handlers.set(Method.LogEvent, () => ok());
    be.handlers.set(Method.OpenFileDialog, () => ok('/records/r.json'));
    be.handlers.set(Method.GetDropFile, () =>
      ok({ dataPath: '/no/such/cache.json', jsonFileDir: '/records', screenData: null,
           stats: { fileSize: 2, sampled: false, trimmed: false, totalPoints: {}, keptPoints: {} } }),
    );
    const pinia = createPinia();
    setActivePinia(pinia);
    const w = mount(ReadMonitorPage, { global: { plugins: [pinia, i18n, ElementPlus] }, attachTo: document.body });
    await w.find('[data-test=read-monitor-open]').trigger('click');
    await waitFor(() => document.body.textContent!.includes('Please select the right file!'));
    await flushPromises();
    expect(be.calls.find((c) => c.id === Method.GetDropFile)?.args).toEqual(['/records/r.json', []]);
    expect(w.find('[data-test=read-monitor-drop]').exists()).toBe(true);
    w.unmount();
  });
});
