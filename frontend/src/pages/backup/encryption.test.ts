// The encryption state reads and the password dialog's rules against a real
// HTTP back end.
import { describe, expect, it } from 'vitest';
import { Method } from '../../bridge/methods';
import { fail, ok, useTestBackend } from '../../testing/backend';
import { formProblem, passwordsFor, readEncryption, stateOf, successKey } from './encryption';

const be = useTestBackend();

const reads = () => be.calls.filter((c) => c.id === Method.GetBackupEncryption).length;

describe('reading the state', () => {
  it('stops at the first success', async () => {
    let n = 0;
    be.handlers.set(Method.GetBackupEncryption, () => (++n < 2 ? fail('unknown', 'e') : ok(true)));
    const res = await readEncryption(3, 1);
    expect(stateOf(res)).toBe(true);
    expect(reads()).toBe(2);
  });

  it('gives up after three failures, 400 ms apart', async () => {
    be.handlers.set(Method.GetBackupEncryption, () => fail('unknown', 'e'));
    const start = Date.now();
    const res = await readEncryption();
    expect(Date.now() - start).toBeGreaterThanOrEqual(2 * 400 - 20);
    expect(reads()).toBe(3);
    expect(stateOf(res)).toBeNull();
    expect(res.Data).toBe('unknown');
  });

  it('counts only a boolean as a known state', () => {
    expect(stateOf({ Status: 0, Data: false, Error: '' })).toBe(false);
    expect(stateOf({ Status: 0, Data: 'true', Error: '' })).toBeNull();
    expect(stateOf({ Status: 1, Data: true, Error: '' })).toBeNull();
  });
});

describe('the password dialog', () => {
  it('names the outcome of a change', () => {
    expect(successKey(false, 'pw')).toBe('BACKUP_ENC_ON_SUCCESS');
    expect(successKey(true, 'pw')).toBe('BACKUP_ENC_CHANGE_SUCCESS');
    expect(successKey(true, '')).toBe('BACKUP_ENC_OFF_SUCCESS');
  });

  it('checks the form and sends the passwords of its mode', () => {
    const f = (oldPassword: string, newPassword: string, confirm: string) => ({ oldPassword, newPassword, confirm });
    const cases: [Parameters<typeof formProblem>[0], ReturnType<typeof f>, string | null, [string, string]][] = [
      ['set', f('', 'a', 'a'), null, ['', 'a']],
      ['set', f('', '', ''), 'BACKUP_ENC_NEW_EMPTY', ['', '']],
      ['set', f('', 'a', 'b'), 'BACKUP_ENC_MISMATCH', ['', 'a']],
      ['change', f('', 'a', 'a'), 'BACKUP_ENC_OLD_EMPTY', ['', 'a']],
      ['change', f('o', 'a', 'a'), null, ['o', 'a']],
      ['off', f('o', 'ignored', 'x'), null, ['o', '']],
      ['off', f('', '', ''), 'BACKUP_ENC_OLD_EMPTY', ['', '']],
    ];
    for (const [mode, form, problem, sent] of cases) {
      expect(formProblem(mode, form), `${mode} ${JSON.stringify(form)}`).toBe(problem);
      expect(passwordsFor(mode, form)).toEqual(sent);
    }
  });
});
