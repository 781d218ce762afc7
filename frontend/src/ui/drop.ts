// The path of a file dropped on the page: the file manager hands it over as
// a file URI (text/uri-list, first line that is not a comment) or as text.
export function droppedPath(uriList: string, text: string): string {
  const uri = uriList
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find((l) => l && !l.startsWith('#'));
  const candidate = uri ?? text.trim();
  if (candidate.startsWith('file://')) {
    try {
      const u = new URL(candidate);
      return decodeURIComponent(u.pathname);
    } catch {
      return '';
    }
  }
  return candidate.startsWith('/') ? candidate : '';
}

// The dropped file of a drop event ('' when none can be read).
export const droppedFile = (e: DragEvent): string =>
  droppedPath(e.dataTransfer?.getData('text/uri-list') ?? '', e.dataTransfer?.getData('text/plain') ?? '');
