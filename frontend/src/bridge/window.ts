// Window controls for the page's own title bar.
import { bridgeUrl } from './call';

// 'drag': the title bar is being dragged; the window follows the pointer.
export type WindowAction = 'minimise' | 'maximise' | 'restore' | 'quit' | 'drag';

export async function windowControl(action: WindowAction): Promise<void> {
  try {
    const res = await fetch(bridgeUrl(`/api/window/${action}`), {
      method: 'POST',
      credentials: 'same-origin',
    });
    if (!res.ok) console.warn(`window ${action}: HTTP ${res.status}`);
  } catch (e) {
    console.warn(`window ${action}:`, e instanceof Error ? e.message : e);
  }
}
