import { describe, expect, it } from 'vitest';
import { useLatest } from './latest';

// A request whose answer the test releases when it likes.
function deferred<T>() {
  let release!: (v: T) => void;
  const promise = new Promise<T>((r) => (release = r));
  return { promise, release };
}

describe('useLatest', () => {
  it('shows only the latest answer when two requests overlap and the older one answers last', async () => {
    const latest = useLatest();
    const shown: string[] = [];
    const ask = async (answer: Promise<string>) => {
      const mine = latest.begin();
      const v = await answer;
      if (mine()) shown.push(v);
    };
    const first = deferred<string>();
    const second = deferred<string>();
    const a = ask(first.promise);
    const b = ask(second.promise);
    second.release('new');
    await b;
    first.release('old');
    await a;
    expect(shown).toEqual(['new']);
  });

  it.each([
    ['a newer turn', (l: ReturnType<typeof useLatest>) => void l.begin(), false],
    ['drop', (l: ReturnType<typeof useLatest>) => l.drop(), false],
    ['a ticket on the current turn', (l: ReturnType<typeof useLatest>) => void l.current(), true],
    ['nothing', () => {}, true],
  ])('decides an earlier ticket after %s', (_, between, stays) => {
    const latest = useLatest();
    const mine = latest.begin();
    between(latest);
    expect(mine()).toBe(stays);
  });

  it('ties a current() ticket to the turn under way', () => {
    const latest = useLatest();
    latest.begin();
    const part = latest.current();
    expect(part()).toBe(true);
    latest.begin();
    expect(part()).toBe(false);
    expect(latest.current()()).toBe(true);
  });

  it('keeps two owners apart', () => {
    const one = useLatest();
    const other = useLatest();
    const mine = one.begin();
    other.begin();
    other.drop();
    expect(mine()).toBe(true);
  });
});
