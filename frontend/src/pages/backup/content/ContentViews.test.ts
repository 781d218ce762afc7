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
const mountRecords = (dataType: 'accounts' | 'tcc') =>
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
    be.handlers.set(Method.ReadUnbackHealthSamples, () =>
      ok([{ Time: 1709600000, Value: 4, DurationSec: 60, Stage: 0 }, { Time: 1709610000, Value: 6, DurationSec: 60, Stage: 0 }]),
    );
    q('[data-test=health-bars] rect[data-key="2024-03-04"]').dispatchEvent(new Event('click'));
    await waitFor(() => all('[data-test=health-sample]').length === 2);
    const asked = be.calls.find((c) => c.id === Method.ReadUnbackHealthSamples)?.args;
    expect(asked).toEqual(['/b/rec_unback', 7, new Date(2024, 2, 4).getTime() / 1000, new Date(2024, 2, 5).getTime() / 1000]);
    expect(all('[data-test=health-sample]').map((e) => e.textContent?.trim().split(' · ')[1])).toEqual(['6', '4']);
    (q('[data-test=health-period-week] input') ?? q('[data-test=health-period-week]')).click();
    await flushPromises();
    expect(keys()).toEqual(['2024-02-26', '2024-03-04']);
    (q('[data-test=health-period-month] input') ?? q('[data-test=health-period-month]')).click();
    await flushPromises();
    expect(keys()).toEqual(['2024-02', '2024-03']);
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
