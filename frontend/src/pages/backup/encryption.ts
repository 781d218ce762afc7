// The device card's backup-encryption state and the password change: reads
// with retries, the message after a change, and what the dialog sends.
import { call, type ApiResult } from '../../bridge';

export const READ_TRIES = 3;
export const READ_GAP_MS = 400;

export type EncryptionState = boolean | null; // null: not known

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// GetBackupEncryption up to `tries` times, `gapMs` apart, until it succeeds;
// the last answer either way.
export async function readEncryption(tries = READ_TRIES, gapMs = READ_GAP_MS): Promise<ApiResult<unknown>> {
  let res = await call('GetBackupEncryption');
  for (let i = 1; i < tries && res.Status !== 0; i++) {
    await sleep(gapMs);
    res = await call('GetBackupEncryption');
  }
  return res;
}

export const stateOf = (res: ApiResult<unknown>): EncryptionState =>
  res.Status === 0 && typeof res.Data === 'boolean' ? res.Data : null;

// The catalogue key that names a state (`unknown` for a state not known).
export const encryptionLabelKey = (state: EncryptionState, unknown = 'BACKUP_ENC_UNKNOWN'): string =>
  state === null ? unknown : state ? 'BACKUP_ENC_ON' : 'BACKUP_ENC_OFF';

// The message key after a successful change.
export function successKey(wasEncrypted: boolean, newPassword: string): string {
  if (newPassword === '') return 'BACKUP_ENC_OFF_SUCCESS';
  return wasEncrypted ? 'BACKUP_ENC_CHANGE_SUCCESS' : 'BACKUP_ENC_ON_SUCCESS';
}

export type DialogMode = 'set' | 'change' | 'off';

export interface PasswordForm {
  oldPassword: string;
  newPassword: string;
  confirm: string;
}

// The dialog's check: a message key when the form cannot be sent, else null.
export function formProblem(mode: DialogMode, f: PasswordForm): string | null {
  if (mode !== 'set' && f.oldPassword === '') return 'BACKUP_ENC_OLD_EMPTY';
  if (mode === 'off') return null;
  if (f.newPassword === '') return 'BACKUP_ENC_NEW_EMPTY';
  if (f.newPassword !== f.confirm) return 'BACKUP_ENC_MISMATCH';
  return null;
}

// The two passwords SetBackupPassword takes for the dialog's mode.
export function passwordsFor(mode: DialogMode, f: PasswordForm): [string, string] {
  if (mode === 'set') return ['', f.newPassword];
  if (mode === 'off') return [f.oldPassword, ''];
  return [f.oldPassword, f.newPassword];
}
