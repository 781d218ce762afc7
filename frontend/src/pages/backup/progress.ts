// The backup page's one running operation: its phase and percentage, shown
// by the record list, and the run number that makes a cancelled run's late
// answers stale.
import { reactive } from 'vue';
import { nextRate, showsRate, type Phase } from './records';
import { useLatest } from '../../ui/latest';

export const progress = reactive({ phase: null as Phase | null, rate: 0 });
// A ticket per run; dropping them makes every run started so far stale.
export const runs = useLatest();

export function setPhase(p: Phase | null): void {
  progress.phase = p;
  progress.rate = 0;
}

// A backupRate payload: a backup of this page (`backupRunning`) in `prepare`
// moves on to `backup`; the percentage follows where the phase shows one.
export function onRate(value: unknown, backupRunning: boolean): void {
  if (!progress.phase) return;
  if (backupRunning && progress.phase === 'prepare' && typeof value === 'number' && value > 0) progress.phase = 'backup';
  if (showsRate(progress.phase)) progress.rate = nextRate(progress.rate, value);
}

// Back to nothing running; answers of the runs started so far are ignored.
export function resetProgress(): void {
  runs.drop();
  setPhase(null);
}
