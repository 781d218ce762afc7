// Calls seen(item) once, when the element shown for the item first comes into
// view (at once where the browser cannot tell), so that lists ask for their
// media only for what the user sees. reset() forgets what was seen.
import { onBeforeUnmount, onMounted } from 'vue';

export function useWhenSeen<T>(seen: (item: T) => void, keyOf: (item: T) => unknown) {
  let observer: IntersectionObserver | null = null;
  const items = new WeakMap<Element, T>();
  const done = new Set<unknown>();
  const fire = (item: T) => {
    const key = keyOf(item);
    if (done.has(key)) return;
    done.add(key);
    seen(item);
  };
  onMounted(() => {
    if (typeof IntersectionObserver === 'undefined') return;
    observer = new IntersectionObserver((entries) => {
      for (const e of entries) {
        const item = e.isIntersecting ? items.get(e.target) : undefined;
        if (item === undefined) continue;
        observer?.unobserve(e.target);
        fire(item);
      }
    });
  });
  onBeforeUnmount(() => observer?.disconnect());

  // For a template ref: `:ref="(el) => watch(el, item)"`.
  function watch(el: unknown, item: T) {
    if (!(el instanceof Element) || done.has(keyOf(item))) return;
    if (!observer) {
      fire(item);
      return;
    }
    items.set(el, item);
    observer.observe(el);
  }
  function reset() {
    done.clear();
    observer?.disconnect();
  }
  return { watch, reset };
}
