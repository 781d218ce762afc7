// Every message box that only informs (errors above all) opens through this
// queue: one box at a time, the next when the user has closed the one shown.
// A box that repeats one shown or waiting is dropped. A box shown when the
// page's route changes closes with it, as any message box does; the next
// waiting one then opens.
import type { VNode } from 'vue';
import { ElMessageBox, type ElMessageBoxOptions } from 'element-plus';
import { useLatest } from './latest';

export interface Alert {
  title: string;
  body: string | (() => VNode);
  options?: ElMessageBoxOptions;
  // Boxes with the same key say the same; a text body is its own key.
  key?: string;
}

const waiting: Alert[] = [];
let showing: Alert | null = null;
// A late close of an earlier box changes nothing.
const shown = useLatest();

const keyOf = (a: Alert): string =>
  a.key ?? [a.options?.type ?? '', a.title, typeof a.body === 'string' ? a.body : ''].join('\u0000');

export function queueAlert(alert: Alert): void {
  const key = keyOf(alert);
  if ((showing && keyOf(showing) === key) || waiting.some((w) => keyOf(w) === key)) return;
  waiting.push(alert);
  if (!showing) showNext();
}

function showNext(): void {
  showing = waiting.shift() ?? null;
  if (!showing) return;
  const mine = shown.begin();
  const { title, body, options } = showing;
  const done = () => {
    if (mine()) showNext();
  };
  ElMessageBox.alert(typeof body === 'string' ? body : body(), title, options).then(done, done);
}

if (typeof window !== 'undefined') {
  // The message box closes itself on a route change without settling its
  // promise: the queue moves on here instead.
  window.addEventListener('hashchange', () => {
    if (showing) {
      shown.drop();
      showNext();
    }
  });
}

// Empties the queue between tests that leave a box open.
export function resetAlertsForTesting(): void {
  waiting.length = 0;
  showing = null;
  shown.drop();
}
