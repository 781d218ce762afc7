// @vitest-environment jsdom
// The health and record views against a small back end: cards of the
// overview, a card's daily bars per period, ECG traces, and the account,
// permission and call rows.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { Method } from '../../../bridge/methods';
import { i18n } from '../../../locales';
import { ok, useTestBackend, waitFor } from '../../../testing/backend';
import HealthView from './HealthView.vue';
import RecordsView from './RecordsView.vue';

const be = useTestBackend();
beforeEach(() => {
  document.body.innerHTML = '';
  i18n.global.locale.value = 'en-US';
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const q = (sel: string) => document.querySelector(sel) as HTMLElement;
const all = (sel: string) => [...document.querySelectorAll(sel)] as HTMLElement[];
const summary = (o: Record<string, unknown>) => ({
  Source: 'healthdb_secure.sqlite', Category: 'Steps', Table: 'stepCount', Count: 3, Detail: '', DataType: 7, Value: 1234, Mode: 'sum', Unit: '步', ...o,
});
const point = (Date: string, Sum: number) => ({ Date, Count: 1, Sum, Avg: 0, Min: 0, Max: 0, DurationSec: 0 });

const global = { plugins: [i18n, ElementPlus] };
const mountHealth = () => mount(HealthView, { props: { unbackPath: '/b/rec_unback' }, global, attachTo: document.body });
const mountRecords = (dataType: 'accounts' | 'tcc' | 'safari-tabs') =>
  mount(RecordsView, { props: { unbackPath: '/b/rec_unback', dataType }, global, attachTo: document.body });

describe('health view', () => {
  it('shows cards with figures and draws the picked type per period', async () => {
    be.handlers.set(Method.ReadUnbackData, () =>
      ok([
        summary({}),
        summary({ Category: 'Sleep', Table: 'sleepAnalysis', DataType: 63, Mode: 'duration', Unit: '小时', Value: 7.5 }),
        summary({ Category: 'Heart Rate', Table: 'heartRate', DataType: 5, Mode: 'avg', Value: 0 }),
        summary({ Category: 'Unknown type', Table: 'type_9', DataType: 9, Mode: 'avg', Value: 2 }),
        summary({ Category: 'Data Sources', Table: 'sources', DataType: -1, Value: 0 }),
      ]),
    );
    be.handlers.set(Method.ReadUnbackHealthDaily, () =>
      ok({ DataType: 7, Identifier: 'stepCount', Name: 'Steps', Mode: 'sum', Unit: '步', Scale: 1,
           Points: [point('2024-03-05', 30), point('2024-03-04', 10), point('2024-02-28', 5)] }),
    );
    const w = mountHealth();
    await waitFor(() => all('[data-test^=health-card-]').length > 0);
    expect(all('[data-test^=health-card-]').map((c) => c.getAttribute('data-test'))).toEqual([
      'health-card-stepCount',
      'health-card-sleepAnalysis',
    ]);
    expect(q('[data-test=health-card-stepCount]').textContent).toContain('1,234 steps');
    expect(q('[data-test=health-card-sleepAnalysis]').textContent).toContain('7 h 30 min');
    q('[data-test=health-card-stepCount]').click();
    await waitFor(() => !!document.querySelector('[data-test=health-bars] rect'));
    expect(be.calls.find((c) => c.id === Method.ReadUnbackHealthDaily)?.args).toEqual(['/b/rec_unback', 7]);
    const keys = () => all('[data-test=health-bars] rect').map((r) => r.getAttribute('data-key'));
    expect(keys()).toEqual(['2024-02-28', '2024-03-04', '2024-03-05']);
    const local4th = new Date(2024, 2, 4).getTime() / 1000;
    be.handlers.set(Method.ReadUnbackHealthSamples, () =>
      ok([{ Time: local4th + 8 * 3600, Value: 4, DurationSec: 60, Stage: 0 }, { Time: local4th + 10.5 * 3600, Value: 6, DurationSec: 60, Stage: 0 }]),
    );
    q('[data-test=health-bars] rect[data-key="2024-03-04"]').dispatchEvent(new Event('click'));
    await waitFor(() => all('[data-test=health-sample]').length === 2);
    const asked = be.calls.find((c) => c.id === Method.ReadUnbackHealthSamples)?.args;
    expect(asked).toEqual(['/b/rec_unback', 7, new Date(2024, 2, 4).getTime() / 1000, new Date(2024, 2, 5).getTime() / 1000]);
    expect(all('[data-test=health-sample]').map((e) => e.textContent?.trim().split(' · ')[1])).toEqual(['6', '4']);
    // Plotted by the hour of the local day (25 units an hour after a margin of 10), the higher reading at the top.
    expect(all('[data-test=health-hour-mark]').map((e) => [e.getAttribute('cx'), e.getAttribute('cy')])).toEqual([
      [String(10 + 10.5 * 25), '6'],
      [String(10 + 8 * 25), String(58 - (4 / 6) * 52)],
    ]);
    // Week, month and year: the latest period first, a bar per day (per month in a year), stepping back and forth.
    const choose = async (p: string) => {
      (q(`[data-test=health-period-${p}] input`) ?? q(`[data-test=health-period-${p}]`)).click();
      await flushPromises();
    };
    const titleText = () => q('[data-test=health-period-title]').textContent?.replace(/\s+/g, ' ');
    const button = (dir: string) => q(`[data-test=health-period-${dir}]`) as HTMLButtonElement;
    const labels = () => all('[data-test=health-slot-label]').map((e) => e.textContent?.trim());
    await choose('week');
    expect([titleText(), keys(), labels().length]).toEqual(['2024-03-04 – 2024-03-10', ['2024-03-04', '2024-03-05'], 7]);
    expect([button('prev').disabled, button('next').disabled]).toEqual([false, true]);
    expect(document.querySelector('[data-test=health-samples]')).toBeNull(); // the opened day closes with the view
    button('prev').click();
    await flushPromises();
    expect([titleText(), keys(), button('prev').disabled]).toEqual(['2024-02-26 – 2024-03-03', ['2024-02-28'], true]);
    await choose('month');
    expect([titleText(), keys(), labels().length]).toEqual(['March 2024', ['2024-03-04', '2024-03-05'], 31]);
    button('prev').click();
    await flushPromises();
    expect([titleText(), keys(), labels().length]).toEqual(['February 2024', ['2024-02-28'], 29]);
    await choose('year');
    expect([titleText(), keys(), labels().length]).toEqual(['2024', ['2024-02', '2024-03'], 12]);
    expect(all('[data-test=health-bars] rect title').map((e) => e.textContent)).toEqual(['2024-02: 5', '2024-03: 40']);
    // The views are built from the one series the card asked for.
    expect(be.calls.filter((c) => c.id === Method.ReadUnbackHealthDaily)).toHaveLength(1);
    w.unmount();
  });

  it("shows an opened day's average, minimum and maximum, and a night's time per stage", async () => {
    const day = (Date: string, o: Record<string, unknown>) => ({ ...point(Date, 0), ...o });
    be.handlers.set(Method.ReadUnbackData, () =>
      ok([
        summary({ Category: 'Heart Rate', Table: 'heartRate', DataType: 5, Mode: 'avg', Unit: '次/分', Value: 70 }),
        summary({ Category: 'Sleep', Table: 'sleepAnalysis', DataType: 63, Mode: 'duration', Unit: '小时', Value: 7.5 }),
      ]),
    );
    be.handlers.set(Method.ReadUnbackHealthSamples, () => ok([]));
    be.handlers.set(Method.ReadUnbackHealthDaily, (args) =>
      ok(
        args[1] === 5
          ? { DataType: 5, Identifier: 'heartRate', Name: 'Heart Rate', Mode: 'avg', Unit: '次/分', Scale: 60,
              Points: [day('2024-03-05', { Avg: 1.2, Min: 0.9, Max: 2.5 })] }
          : { DataType: 63, Identifier: 'sleepAnalysis', Name: 'Sleep', Mode: 'duration', Unit: '小时', Scale: 1,
              Points: [day('2024-03-05', { DurationSec: 25800, StageSec: { core: 6600, awake: 1200, deep: 19200, rem: 0 } })] },
      ),
    );
    const w = mountHealth();
    const openDay = async (card: string, name: string) => {
      await waitFor(() => !!document.querySelector(`[data-test=health-card-${card}]`));
      q(`[data-test=health-card-${card}]`).click();
      await waitFor(() => document.querySelector('[data-test=health-daily] h3')?.textContent === name && !!document.querySelector('[data-test=health-bars] rect'));
      q('[data-test=health-bars] rect').dispatchEvent(new Event('click'));
      await waitFor(() => !!document.querySelector('[data-test=health-day-facts]'));
      return all('[data-test=health-day-facts] span').map((e) => e.textContent?.trim());
    };
    expect(await openDay('heartRate', 'Heart Rate')).toEqual(['Average 72 bpm', 'Min 54 bpm', 'Max 150 bpm']);
    // Stages in a fixed order, an empty one left out; awake time is shown too.
    expect(await openDay('sleepAnalysis', 'Sleep')).toEqual(['Deep 5 h 20 min', 'Core 1 h 50 min', 'Awake 0 h 20 min']);
    w.unmount();
  });

  it("shows a month's average, minimum and maximum in the year view, and drops a day's samples that come too late", async () => {
    be.handlers.set(Method.ReadUnbackData, () => ok([summary({ Category: 'Heart Rate', Table: 'heartRate', DataType: 5, Mode: 'avg', Unit: '次/分', Value: 70 })]));
    const day = (Date: string, o: Record<string, unknown>) => ({ ...point(Date, 0), ...o });
    be.handlers.set(Method.ReadUnbackHealthDaily, () =>
      ok({ DataType: 5, Identifier: 'heartRate', Name: 'Heart Rate', Mode: 'avg', Unit: '次/分', Scale: 60,
           Points: [day('2024-03-05', { Count: 3, Sum: 3, Avg: 1, Min: 0.5, Max: 1.5 }), day('2024-03-04', { Count: 1, Sum: 2, Avg: 2, Min: 2, Max: 2 })] }),
    );
    // The first day's samples answer after the second day's.
    let release = () => undefined as void;
    const slow = new Promise<void>((r) => (release = r));
    const fourth = new Date(2024, 2, 4).getTime() / 1000;
    be.handlers.set(Method.ReadUnbackHealthSamples, async (args) => {
      if (args[2] !== fourth) return ok([{ Time: (args[2] as number) + 3600, Value: 1, DurationSec: 0, Stage: 0 }]);
      await slow;
      return ok([{ Time: fourth + 3600, Value: 2, DurationSec: 0, Stage: 0 }, { Time: fourth + 7200, Value: 2, DurationSec: 0, Stage: 0 }]);
    });
    const w = mountHealth();
    await waitFor(() => !!document.querySelector('[data-test=health-card-heartRate]'));
    q('[data-test=health-card-heartRate]').click();
    await waitFor(() => all('[data-test=health-bars] rect').length === 2);
    q('[data-test=health-bars] rect[data-key="2024-03-04"]').dispatchEvent(new Event('click'));
    await waitFor(() => be.calls.filter((c) => c.id === Method.ReadUnbackHealthSamples).length === 1);
    q('[data-test=health-bars] rect[data-key="2024-03-05"]').dispatchEvent(new Event('click'));
    await waitFor(() => all('[data-test=health-sample]').length === 1);
    release();
    await new Promise((r) => setTimeout(r, 50));
    await flushPromises();
    expect(all('[data-test=health-sample]')).toHaveLength(1);
    expect(all('[data-test=health-day-facts] span').map((e) => e.textContent?.trim())).toEqual(['Average 60 bpm', 'Min 30 bpm', 'Max 90 bpm']);
    // A month of the year view: the average over all its samples, the lowest and the highest reading.
    (q('[data-test=health-period-year] input') ?? q('[data-test=health-period-year]')).click();
    await flushPromises();
    q('[data-test=health-bars] rect[data-key="2024-03"]').dispatchEvent(new Event('click'));
    await flushPromises();
    expect(all('[data-test=health-day-facts] span').map((e) => e.textContent?.trim())).toEqual(['Average 75 bpm', 'Min 30 bpm', 'Max 120 bpm']);
    expect(document.querySelector('[data-test=health-samples]')).toBeNull();
    w.unmount();
  });

  it('opens the ECG recordings for the ECG card', async () => {
    be.handlers.set(Method.ReadUnbackData, () => ok([summary({ Category: 'ECG', Table: 'ecgSample', DataType: 144, Mode: 'avg', Value: 0, Count: 2 })]));
    be.handlers.set(Method.ReadUnbackECGRecords, () =>
      ok([{ Time: 1700000000, Classification: 'Sinus rhythm', AverageHeartRate: 71.6, DurationSec: 30, SampleCount: 4, SamplingHz: 0.13, Voltages: [0, 1, -1, 0.5] }]),
    );
    const w = mountHealth();
    await waitFor(() => !!document.querySelector('[data-test=health-card-ecgSample]'));
    q('[data-test=health-card-ecgSample]').click();
    await waitFor(() => all('[data-test=health-ecg-trace]').length === 1);
    expect(q('[data-test=health-ecg-trace]').textContent).toContain('Sinus rhythm');
    expect(q('[data-test=health-ecg-trace]').textContent).toContain('72 bpm');
    expect(q('[data-test=health-ecg-trace] polyline').getAttribute('points')).toBe('0.0,50.0 200.0,0.0 400.0,100.0 600.0,25.0');
    w.unmount();
  });
});

describe('record views', () => {
  it('lists accounts with their icon bundle and shows the detail', async () => {
    be.handlers.set(Method.ReadUnbackData, () =>
      ok([{ ID: 1, Description: 'Holiday Calendar', Username: '', Identifier: 'h', Type: 'CalDAV', TypeID: 'x', OwningBundle: 'com.x', OwningName: '', Active: 1, Authenticated: 0, Visible: 1 }]),
    );
    be.handlers.set(Method.GetAppIcons, () => ok({ icons: {}, pending: [] }));
    const w = mountRecords('accounts');
    await waitFor(() => all('[data-test=records-row]').length === 1);
    expect(q('[data-test=records-row] [data-icon]').getAttribute('data-icon')).toBe('com.apple.mobilecal');
    q('[data-test=records-row]').click();
    await flushPromises();
    expect(q('[data-test=account-detail]').textContent).toContain('Signed in');
    expect(q('[data-test=account-detail]').textContent).toContain('No');
    w.unmount();
  });

  it("copies an account's facts through the shell and shows the owning app with its icon", async () => {
    be.handlers.set(Method.ReadUnbackData, () =>
      ok([{ ID: 1, Description: 'Work mail', Username: 'ann@work.example', Identifier: '', Type: 'IMAP', TypeID: 'x', OwningBundle: 'com.mail.pro', OwningName: 'Mail Pro', Active: 1, Authenticated: 1, Visible: 1 }]),
    );
    be.handlers.set(Method.GetAppIcons, () => ok({ icons: { 'com.mail.pro': 'data:image/png;base64,AAAA' }, pending: [] }));
    be.handlers.set(Method.WriteClipboard, () => ok());
    const w = mountRecords('accounts');
    await waitFor(() => all('[data-test=records-row]').length === 1);
    await waitFor(() => be.calls.some((c) => c.id === Method.GetAppIcons && (c.args[0] as string[]).includes('com.mail.pro')));
    q('[data-test=records-row]').click();
    await flushPromises();
    // An empty identifier has no line and so nothing to copy.
    expect(all('[data-test^=account-copy-]').map((b) => b.getAttribute('data-test'))).toEqual([
      'account-copy-DATA_ACCOUNT_USERNAME',
      'account-copy-DATA_ACCOUNT_TYPE',
      'account-copy-DATA_ACCOUNT_BUNDLE',
    ]);
    await waitFor(() => !!document.querySelector('[data-test=account-DATA_ACCOUNT_BUNDLE] img'));
    expect(q('[data-test=account-DATA_ACCOUNT_BUNDLE] img').getAttribute('src')).toBe('data:image/png;base64,AAAA');
    q('[data-test=account-copy-DATA_ACCOUNT_USERNAME]').click();
    await waitFor(() => be.calls.some((c) => c.id === Method.WriteClipboard));
    expect(be.calls.filter((c) => c.id === Method.WriteClipboard).map((c) => c.args)).toEqual([['ann@work.example']]);
    w.unmount();
  });

  it("shows the placeholder for an icon that does not load, in the row and in the detail", async () => {
    const account = (ID: number, Description: string, OwningBundle: string) => ({
      ID, Description, Username: '', Identifier: '', Type: 'IMAP', TypeID: 'x', OwningBundle, OwningName: '', Active: 1, Authenticated: 1, Visible: 1,
    });
    be.handlers.set(Method.ReadUnbackData, () => ok([account(1, 'Broken mail', 'com.broken.mail'), account(2, 'Fine mail', 'com.fine.mail')]));
    be.handlers.set(Method.GetAppIcons, () =>
      ok({ icons: { 'com.broken.mail': 'http://127.0.0.1:9/missing.png', 'com.fine.mail': 'data:image/png;base64,BBBB' }, pending: [] }),
    );
    const w = mountRecords('accounts');
    await waitFor(() => all('[data-test=records-row] img').length === 2);
    const iconOf = (bundle: string) => q(`[data-test=records-row] [data-icon="${bundle}"]`);
    q('[data-test=records-row]').click();
    await flushPromises();
    expect(q('[data-test=account-DATA_ACCOUNT_BUNDLE] img')).not.toBeNull();
    iconOf('com.broken.mail').dispatchEvent(new Event('error'));
    await flushPromises();
    expect([iconOf('com.broken.mail').tagName, iconOf('com.broken.mail').textContent]).toEqual(['SPAN', 'B']);
    expect(iconOf('com.fine.mail').tagName).toBe('IMG');
    // The detail drops the picture too and keeps the app's name.
    expect(q('[data-test=account-DATA_ACCOUNT_BUNDLE] img')).toBeNull();
    expect(q('[data-test=account-DATA_ACCOUNT_BUNDLE]').textContent).toContain('com.broken.mail');
    w.unmount();
  });

  it("shows a Safari tab's group and whether it is hidden", async () => {
    be.handlers.set(Method.ReadUnbackData, () =>
      ok([
        { ID: 1, Title: 'Hotel', URL: 'https://hotel.example/', Folder: 'Trip', Hidden: 1 },
        { ID: 2, Title: '', URL: 'https://ferry.example/', Folder: '', Hidden: 0 },
      ]),
    );
    const w = mountRecords('safari-tabs');
    await waitFor(() => all('[data-test=records-row]').length === 2);
    const detail = async (i: number) => {
      all('[data-test=records-row]')[i].click();
      await flushPromises();
      return [q('[data-test=tab-DATA_SAFARI_TAB_GROUP]').textContent, q('[data-test=tab-DATA_SAFARI_HIDDEN]').textContent];
    };
    expect(await detail(0)).toEqual(['Trip', 'Yes']);
    expect(await detail(1)).toEqual(['-', 'No']);
    expect(q('[data-test=tab-detail] h3').textContent).toBe('https://ferry.example/');
    w.unmount();
  });

  it('names permission services and pills their state', async () => {
    be.handlers.set(Method.ReadUnbackData, () =>
      ok([
        { Service: 'kTCCServiceCamera', Client: 'com.a', ClientName: 'Cam', AuthValue: 2, LastModified: 0 },
        { Service: 'kTCCServiceOdd', Client: 'com.b', ClientName: '', AuthValue: 5, LastModified: 0 },
      ]),
    );
    be.handlers.set(Method.GetAppIcons, () => ok({ icons: {}, pending: [] }));
    const w = mountRecords('tcc');
    await waitFor(() => all('[data-test=records-row]').length === 2);
    const texts = all('[data-test=records-row]').map((r) => r.textContent?.replace(/\s+/g, ' ').trim());
    expect(texts[0]).toContain('Cam');
    expect(texts[0]).toContain('Camera');
    expect(texts[0]).toContain('Allowed');
    expect(texts[1]).toContain('com.b');
    expect(texts[1]).toContain('kTCCServiceOdd');
    expect(texts[1]).toMatch(/-$/);
    w.unmount();
  });

  it('reports the ticked records as read, in the list order, as the export selection', async () => {
    const rows = [
      { Service: 'kTCCServiceCamera', Client: 'com.a', ClientName: 'Cam', AuthValue: 2, LastModified: 0 },
      { Service: 'kTCCServicePhotos', Client: 'com.b', ClientName: 'Pics', AuthValue: 0, LastModified: 0 },
    ];
    be.handlers.set(Method.ReadUnbackData, () => ok(rows));
    be.handlers.set(Method.GetAppIcons, () => ok({ icons: {}, pending: [] }));
    const w = mountRecords('tcc');
    await waitFor(() => all('[data-test=records-row]').length === 2);
    const tick = async (i: number) => {
      (all('[data-test=records-tick] input')[i] as HTMLInputElement).click();
      await flushPromises();
    };
    await tick(1);
    await tick(0);
    await tick(1);
    await tick(1);
    expect(w.emitted('select')).toEqual([[[rows[1]]], [rows], [[rows[0]]], [rows]]);
    expect(all('[data-test=records-row].records-view__row--on')).toHaveLength(0);
    w.unmount();
  });
});
