import { describe, expect, it, vi } from 'vitest';
import { titleBarDrag } from './titleDrag';

const at = (x: number, y: number, buttons = 1, button = 0) => ({ button, buttons, screenX: x, screenY: y });

describe('dragging the window by its title bar', () => {
  it('asks once, after a small move with the button held', () => {
    const start = vi.fn();
    const drag = titleBarDrag(start);
    drag.down(at(100, 10));
    drag.move(at(101, 10));
    expect(start).not.toHaveBeenCalled();
    drag.move(at(104, 11));
    drag.move(at(140, 30));
    expect(start).toHaveBeenCalledTimes(1);
  });
  it('a click, a released button or another button moves nothing', () => {
    const start = vi.fn();
    const drag = titleBarDrag(start);
    drag.down(at(100, 10));
    drag.up();
    drag.move(at(150, 10));
    drag.down(at(100, 10));
    drag.move(at(150, 10, 0));
    drag.move(at(200, 10));
    drag.down(at(100, 10, 2, 2));
    drag.move(at(150, 10, 2));
    expect(start).not.toHaveBeenCalled();
  });
});
