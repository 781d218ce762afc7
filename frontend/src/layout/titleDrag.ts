// Dragging the frameless window by its title bar: a primary-button press on
// the bar, then a move of a few pixels with the button still down, asks the
// shell once to move the window with the pointer. A click or a double click
// (maximise/restore) moves nothing.
export const DRAG_THRESHOLD_PX = 3;

interface PointerLike {
  button?: number;
  buttons: number;
  screenX: number;
  screenY: number;
}

export function titleBarDrag(startDrag: () => void) {
  let from: { x: number; y: number } | null = null;
  return {
    down(e: PointerLike): void {
      from = e.button === 0 ? { x: e.screenX, y: e.screenY } : null;
    },
    move(e: PointerLike): void {
      if (from === null) return;
      if ((e.buttons & 1) === 0) {
        from = null;
        return;
      }
      if (Math.abs(e.screenX - from.x) + Math.abs(e.screenY - from.y) < DRAG_THRESHOLD_PX) return;
      from = null;
      startDrag();
    },
    up(): void {
      from = null;
    },
  };
}
