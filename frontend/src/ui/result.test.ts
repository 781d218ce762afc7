// @vitest-environment jsdom
// The pages' result check as the user sees it: the error box of a failure
// (title, message, unfoldable detail, confirm button in both languages) and
// the short notice of any other non-zero status.
import { afterEach, describe, expect, it } from 'vitest';
import { i18n } from '../locales';
import { waitFor } from '../testing/backend';
import { resetAlertsForTesting } from './alerts';
import { checkResult } from './result';

const text = (sel: string) => document.querySelector(sel)?.textContent?.trim() ?? null;

afterEach(() => {
  resetAlertsForTesting();
  document.body.innerHTML = '';
  i18n.global.locale.value = 'en-US';
});

describe('checkResult', () => {
  it.each([
    ['en-US', 'Error', 'Confirm'],
    ['zh-CN', '错 误', '确 认'],
  ] as const)('Status 1 in %s: a box with Data, the raw Error as detail and the confirm button', async (lang, title, button) => {
    i18n.global.locale.value = lang;
    expect(checkResult({ Status: 1, Data: 'Device not found', Error: 'usbmux: no such device' })).toBe(false);
    await waitFor(() => !!document.querySelector('.tobrin-error-box'));
    expect(text('.tobrin-error-box .el-message-box__title')).toBe(title);
    expect(text('.error-box__text')).toBe('Device not found');
    expect(text('.error-box__detail pre')).toBe('usbmux: no such device');
    expect(text('.tobrin-error-box .el-message-box__btns .el-button--primary')).toBe(button);
  });

  it('opens one box at a time, each failure in turn, and a repeated one once', async () => {
    const boxes = () => [...document.querySelectorAll('.tobrin-error-box')].filter((b) => (b.closest('.el-overlay') as HTMLElement)?.style.display !== 'none');
    const shownText = () => boxes().map((b) => b.querySelector('.error-box__text')?.textContent);
    checkResult({ Status: 1, Data: 'first', Error: 'cause one' });
    checkResult({ Status: 1, Data: 'second', Error: 'cause two' });
    checkResult({ Status: 1, Data: 'first', Error: 'cause one' });
    checkResult({ Status: 1, Data: 'second', Error: 'cause two' });
    checkResult({ Status: 1, Data: 'first', Error: 'another cause' });
    await waitFor(() => boxes().length > 0);
    await new Promise((r) => setTimeout(r, 50));
    expect(shownText()).toEqual(['first']);
    const seen: (string | null | undefined)[] = [];
    for (let i = 0; i < 3; i++) {
      const before = boxes()[0];
      seen.push(...shownText());
      (before.querySelector('.el-message-box__btns .el-button--primary') as HTMLElement).click();
      await waitFor(() => !boxes().includes(before));
      if (i < 2) await waitFor(() => boxes().length === 1);
    }
    expect(seen).toEqual(['first', 'second', 'first']);
    expect(boxes()).toHaveLength(0);
  });

  it('a route change closes the box shown and opens the next one', async () => {
    const shownText = () =>
      [...document.querySelectorAll('.tobrin-error-box')]
        .filter((b) => (b.closest('.el-overlay') as HTMLElement)?.style.display !== 'none')
        .map((b) => b.querySelector('.error-box__text')?.textContent);
    checkResult({ Status: 1, Data: 'on the old page', Error: 'a' });
    checkResult({ Status: 1, Data: 'still to read', Error: 'b' });
    await waitFor(() => shownText().length === 1);
    window.location.hash = '#/elsewhere';
    await waitFor(() => JSON.stringify(shownText()) === '["still to read"]');
  });

  it('another non-zero status: a short notice with Data, or Error when Data is empty', async () => {
    expect(checkResult({ Status: 2, Data: '', Error: 'raw cause' })).toBe(false);
    await waitFor(() => !!document.querySelector('.el-message'));
    expect(text('.el-message')).toBe('raw cause');
    expect(document.querySelector('.tobrin-error-box')).toBeNull();
  });

  it('Status 0 passes without showing anything', () => {
    expect(checkResult({ Status: 0, Data: null, Error: '' })).toBe(true);
    expect(document.body.children).toHaveLength(0);
  });
});
