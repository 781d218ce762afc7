// @vitest-environment jsdom
// How the monitor charts are drawn: value axes with units (percentages on
// 0-100), the value under the pointer in the lines' units and language, and
// a failed listener told in its charts' places instead of their drawings.
import { afterEach, describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { i18n } from '../../locales';
import { CHARTS } from './charts';
import { byteInterval, chartOption, formatLineValue } from './chartOptions';
import ChartFrame from './ChartFrame.vue';
import type { Point } from './series';

type Axis = { min?: number; max?: (e: { max: number }) => number; name?: string; axisLabel: { formatter: (v: number) => string } };
type Series = { name: string; yAxisIndex: number; data: [number, number][]; tooltip: { valueFormatter: (v: unknown) => string } };
const axesOf = (chart: string, points: Point[] = []) => chartOption(chart, points).yAxis as Axis[];
const seriesOf = (chart: string, points: Point[] = []) => chartOption(chart, points).series as Series[];

afterEach(() => {
  i18n.global.locale.value = 'en-US';
});

describe('monitor chart axes', () => {
  it('draws percentages on 0-100 whatever the values', () => {
    for (const chart of ['cpu', 'gpu']) {
      const [axis] = axesOf(chart);
      expect(axis.min).toBe(0);
      expect(axis.max!({ max: 4.2 }), `${chart}: 4.2 % stays low on the axis`).toBe(100);
      expect(axis.max!({ max: 130 }), `${chart}: nothing is cut`).toBe(130);
    }
    const stutter = axesOf('stutter');
    expect(stutter[1].max!({ max: 9.25 })).toBe(100);
    expect(seriesOf('stutter').map((s) => s.yAxisIndex)).toEqual([0, 0, 0, 1]);
  });

  it('puts a unit on every value axis', () => {
    for (const c of CHARTS) {
      for (const axis of axesOf(c.id)) {
        const tick = axis.axisLabel.formatter(50);
        expect(axis.name || /%|B|fps/.test(tick) ? true : `${c.id}: tick "${tick}" without a name`).toBe(true);
      }
    }
    expect(axesOf('mem')[0].axisLabel.formatter(512 * 1024 * 1024)).toBe('512 MB');
    expect(axesOf('net')[0].axisLabel.formatter(2048)).toBe('2 KB/s');
    expect(axesOf('net')[0].axisLabel.formatter(1536)).toBe('1.5 KB/s');
    expect(axesOf('cpu')[0].axisLabel.formatter(20)).toBe('20%');
    expect(axesOf('fps')[0].axisLabel.formatter(60)).toBe('60 fps');
  });
});

describe('byte axes', () => {
  it('step in whole KB, MB or GB', () => {
    expect(byteInterval(47.7 * 1024 ** 2)).toBe(16 * 1024 ** 2);
    expect(byteInterval(1024 ** 3)).toBe(256 * 1024 ** 2);
    expect(byteInterval(3000)).toBe(1024);
    expect(byteInterval(4)).toBe(1);
    expect(byteInterval(0)).toBeUndefined();
    const [axis] = axesOf('mem', [{ t: 1, values: { used: 1000 * 1024 ** 2, app: 0, wired: 10 } }]) as (Axis & { interval: number; max: number })[];
    expect([axis.interval, axis.max]).toEqual([256 * 1024 ** 2, 1024 ** 3]);
    expect(axis.axisLabel.formatter(axis.max)).toBe('1 GB');
  });
});

describe('monitor chart values', () => {
  it('shows the value under the pointer in its unit', () => {
    const points: Point[] = [{ t: 100, values: { load: 4.2, used: 1 << 30, fps: 59, rx: 1536, stutter: 9.25, jank: 2 } }];
    const tip = (chart: string, i = 0) => {
      const s = seriesOf(chart, points)[i];
      return s.tooltip.valueFormatter(s.data[0][1]);
    };
    expect(tip('cpu')).toBe('4.2%');
    expect(tip('mem')).toBe('1.0 GB');
    expect(tip('net')).toBe('1.5 KB/s');
    expect(tip('fps')).toBe('59 fps');
    expect(tip('stutter', 1)).toBe('2');
    expect(tip('stutter', 3)).toBe('9.3%');
    expect(seriesOf('cpu', points)[0].data).toEqual([[100000, 4.2]]);
    expect(formatLineValue('energy', 'cost', 0.5)).toBe('0.50');
  });

  it('names the lines in the interface language', () => {
    expect(seriesOf('mem').map((s) => s.name)).toEqual(['Used', 'Apps', 'Wired']);
    i18n.global.locale.value = 'zh-CN';
    expect(seriesOf('mem').map((s) => s.name)).toEqual(['已用', '应用', '联动']);
    expect(seriesOf('fps').map((s) => s.name)).toEqual(['帧率']);
  });
});

describe('chart cards', () => {
  it('tell a failed listener in its charts\' places and draw the others', () => {
    const series = { cpu: [{ t: 1, values: { load: 3 } }], fps: [{ t: 1, values: { fps: 60 } }] };
    const w = mount(ChartFrame, {
      props: { charts: ['cpu', 'fps', 'net'], series, failures: { fps: 'FPS failed to start: no graphics', net: 'Network failed to start: refused' } },
      global: { plugins: [i18n, ElementPlus], stubs: { LiveChart: { props: ['chart', 'points'], template: '<div class="stub-chart">{{ chart }}</div>' } } },
    });
    const card = (id: string) => w.find(`[data-chart=${id}]`);
    expect(card('cpu').find('.stub-chart').exists()).toBe(true);
    expect(card('cpu').find('[data-test=chart-failure]').exists()).toBe(false);
    expect(card('fps').find('.stub-chart').exists()).toBe(false);
    expect(card('fps').find('[data-test=chart-failure]').text()).toBe('FPS failed to start: no graphics');
    expect(card('net').find('[data-test=chart-failure]').text()).toBe('Network failed to start: refused');
    expect(card('net').text()).not.toContain('Waiting for data');
    expect(w.findAll('[data-test=chart-failure]')).toHaveLength(2);
  });
});
