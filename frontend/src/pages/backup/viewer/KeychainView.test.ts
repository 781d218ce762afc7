// @vitest-environment jsdom
// The keychain view against a small back end: the password dialog (blank,
// wrong, right, remembered per tree), modes that clear the search, the masked
// secret and the confirmation before an export.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { Method } from '../../../bridge/methods';
import { i18n } from '../../../locales';
import { fail, ok, useTestBackend, waitFor } from '../../../testing/backend';
import KeychainView from './KeychainView.vue';

const confirmAnswer = vi.hoisted(() => vi.fn<(text: string) => Promise<boolean>>());
vi.mock('../../../ui/confirm', () => ({ confirmAction: confirmAnswer }));
import { KeychainPasswords, MASK } from './keychain';
import type { KeychainItem } from '../../../bridge/replies';

const be = useTestBackend();
beforeEach(() => {
  document.body.innerHTML = '';
  i18n.global.locale.value = 'en-US';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const item = (o: Partial<KeychainItem>): KeychainItem => ({
  Class: 'Password', Service: '', Account: '', Label: '', AccessGroup: '', Secret: '', IsLogin: false, ...o,
});
const ITEMS = [
  item({ Class: 'Internet Password', Service: 'https://www.mail.example/in', Account: 'ann', Secret: 'hunter2', IsLogin: true }),
  item({ Service: 'AirPort', Account: 'Home', Secret: 'wifi-pw' }),
  item({ Service: 'AirPort', Account: 'Lab', Secret: '[binary]' }),
];

const q = (sel: string) => document.querySelector(sel) as HTMLElement;
const all = (sel: string) => [...document.querySelectorAll(sel)] as HTMLElement[];
// Element Plus puts a field's attributes on the input itself.
const field = (name: string) => {
  const el = q(`[data-test=${name}]`);
  return (el.tagName === 'INPUT' ? el : el.querySelector('input')) as HTMLInputElement;
};
const calls = (id: number) => be.calls.filter((c) => c.id === id);

function mountView(passwords = new KeychainPasswords(), encrypted = true) {
  return mount(KeychainView, {
    props: { unbackPath: '/b/rec_unback', encrypted, passwords },
    global: { plugins: [i18n, ElementPlus] },
    attachTo: document.body,
  });
}

async function typePassword(text: string) {
  const input = field('keychain-password');
  input.value = text;
  input.dispatchEvent(new Event('input'));
  await flushPromises();
  q('[data-test=keychain-password-ok]').click();
  await flushPromises();
}

describe('keychain view', () => {
  it('asks for the password, refuses blank and wrong ones, then loads once and remembers it', async () => {
    be.handlers.set(Method.ValidateUnbackKeychainPassword, (args) =>
      args[1] === 'right' ? ok(true) : fail('Incorrect backup password. Please re-enter and try again', 'keybag'),
    );
    be.handlers.set(Method.ReadUnbackKeychain, () => ok(ITEMS));
    const passwords = new KeychainPasswords();
    const w = mountView(passwords);
    await flushPromises();
    expect(q('[data-test=keychain-password-dialog]')).toBeTruthy();
    await typePassword('   ');
    expect(q('[data-test=keychain-password-error]').textContent).toBe('Please enter the backup password');
    expect(calls(Method.ValidateUnbackKeychainPassword)).toHaveLength(0);
    await typePassword('wrong');
    await waitFor(() => !!document.querySelector('[data-test=keychain-password-error]'));
    expect(q('[data-test=keychain-password-error]').textContent).toBe('Incorrect backup password. Please re-enter and try again');
    expect(calls(Method.ReadUnbackKeychain)).toHaveLength(0);
    await typePassword('right');
    await waitFor(() => calls(Method.ReadUnbackKeychain).length === 1);
    await flushPromises();
    expect(calls(Method.ReadUnbackKeychain)[0].args).toEqual(['/b/rec_unback', 'right']);
    expect(all('[data-test=keychain-row]').map((r) => r.querySelector('strong')?.textContent)).toEqual(['mail.example', 'Home']);
    expect(q('[data-test=keychain-count]').textContent).toBe('2');
    w.unmount();

    const again = mountView(passwords);
    await waitFor(() => calls(Method.ReadUnbackKeychain).length === 2);
    expect(calls(Method.ValidateUnbackKeychainPassword)).toHaveLength(2);
    again.unmount();
  });

  it('cancelling the dialog reads nothing; an unencrypted record reads with no password', async () => {
    be.handlers.set(Method.ReadUnbackKeychain, () => ok(ITEMS));
    const w = mountView();
    await flushPromises();
    q('[data-test=keychain-password-cancel]').click();
    await flushPromises();
    expect(calls(Method.ReadUnbackKeychain)).toHaveLength(0);
    w.unmount();
    const plain = mountView(new KeychainPasswords(), false);
    await waitFor(() => calls(Method.ReadUnbackKeychain).length === 1);
    expect(calls(Method.ReadUnbackKeychain)[0].args).toEqual(['/b/rec_unback', '']);
    plain.unmount();
  });

  it('masks the secret until shown and clears search and reveal on a mode change', async () => {
    be.handlers.set(Method.ReadUnbackKeychain, () => ok(ITEMS));
    const w = mountView(new KeychainPasswords(), false);
    await waitFor(() => all('[data-test=keychain-row]').length === 2);
    all('[data-test=keychain-row]')[1].click();
    await flushPromises();
    expect(q('[data-test=keychain-secret]').textContent).toBe(MASK);
    expect(document.querySelector('[data-test=keychain-copy-secret]')).toBeNull();
    q('[data-test=keychain-reveal]').click();
    await flushPromises();
    expect(q('[data-test=keychain-secret]').textContent).toBe('wifi-pw');
    expect(document.querySelector('[data-test=keychain-copy-secret]')).toBeTruthy();
    const search = field('keychain-search');
    search.value = 'mail';
    search.dispatchEvent(new Event('input'));
    await flushPromises();
    expect(all('[data-test=keychain-row]')).toHaveLength(1);
    (q('[data-test=keychain-mode-wifi] input') ?? q('[data-test=keychain-mode-wifi]')).click();
    await flushPromises();
    expect(field('keychain-search').value).toBe('');
    expect(all('[data-test=keychain-row]').map((r) => r.querySelector('strong')?.textContent)).toEqual(['Home']);
    expect(q('[data-test=keychain-count]').textContent).toBe('1');
    all('[data-test=keychain-row]')[0].click();
    await flushPromises();
    expect(q('[data-test=keychain-secret]').textContent).toBe(MASK);
    w.unmount();
  });

  it('exports only after the plain-text warning is confirmed', async () => {
    be.handlers.set(Method.ReadUnbackKeychain, () => ok(ITEMS));
    be.handlers.set(Method.ExportUnbackData, () => ok());
    const w = mountView(new KeychainPasswords(), false);
    await waitFor(() => all('[data-test=keychain-row]').length === 2);
    const dropdown = w.findComponent({ name: 'ElDropdown' });
    confirmAnswer.mockResolvedValueOnce(false);
    dropdown.vm.$emit('command', 'csv');
    await flushPromises();
    expect(confirmAnswer).toHaveBeenLastCalledWith(
      'The exported file will contain passwords in plain text. Keep it safe and do not share it. Export anyway?',
    );
    expect(calls(Method.ExportUnbackData)).toHaveLength(0);
    confirmAnswer.mockResolvedValueOnce(true);
    dropdown.vm.$emit('command', 'json');
    await waitFor(() => calls(Method.ExportUnbackData).length === 1);
    const [path, kind, format, payload] = calls(Method.ExportUnbackData)[0].args as string[];
    expect([path, kind, format]).toEqual(['/b/rec_unback', 'keychain', 'json']);
    expect(JSON.parse(payload).map((i: KeychainItem) => i.Account)).toEqual(['ann', 'Home']);
    w.unmount();
  });
});
