// The home screen's export as pictures: one PNG per page, drawn as the view
// shows it (wallpaper, the items in the grid's order, the dock below),
// packed into one ZIP archive.
import { storedZip } from '../../../ui/zip';
import { gridColumns, widgetSize, type HomeScreenItem, type HomeScreenLayout } from './appsHome';

const CELL_W = 82;
const CELL_H = 92;
const ICON = 60;
const PAD = 24;
const ROWS = 6;
const DOCK_H = 96;
const FALLBACK_TOP = '#5b7fd6';
const FALLBACK_BOTTOM = '#e39ab5';

type IconUrl = (bundleId: string) => string | undefined;

function loadImage(url: string | undefined): Promise<HTMLImageElement | null> {
  if (!url) return Promise.resolve(null);
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

function roundRect(g: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  g.beginPath();
  g.roundRect(x, y, w, h, r);
}

// The wallpaper scaled to cover the picture, or the view's own gradient.
function drawBackground(g: CanvasRenderingContext2D, w: number, h: number, wallpaper: HTMLImageElement | null) {
  if (wallpaper) {
    const s = Math.max(w / wallpaper.width, h / wallpaper.height);
    g.drawImage(wallpaper, (w - wallpaper.width * s) / 2, (h - wallpaper.height * s) / 2, wallpaper.width * s, wallpaper.height * s);
    return;
  }
  const grad = g.createLinearGradient(0, 0, w, h);
  grad.addColorStop(0, FALLBACK_TOP);
  grad.addColorStop(1, FALLBACK_BOTTOM);
  g.fillStyle = grad;
  g.fillRect(0, 0, w, h);
}

function drawIcon(g: CanvasRenderingContext2D, img: HTMLImageElement | null, x: number, y: number, size: number) {
  g.save();
  roundRect(g, x, y, size, size, size * 0.24);
  g.clip();
  if (img) g.drawImage(img, x, y, size, size);
  else {
    g.fillStyle = 'rgba(255,255,255,0.5)';
    g.fillRect(x, y, size, size);
  }
  g.restore();
}

function drawLabel(g: CanvasRenderingContext2D, text: string, cx: number, y: number) {
  g.fillStyle = '#fff';
  g.font = '12px system-ui, sans-serif';
  g.textAlign = 'center';
  g.textBaseline = 'top';
  g.shadowColor = 'rgba(0,0,0,0.5)';
  g.shadowBlur = 2;
  let label = text;
  while (label.length > 1 && g.measureText(label).width > CELL_W - 6) label = label.slice(0, -1);
  g.fillText(label === text ? text : `${label.slice(0, -1)}…`, cx, y);
  g.shadowBlur = 0;
}

async function drawItem(g: CanvasRenderingContext2D, item: HomeScreenItem, x: number, y: number, columns: number, icon: (id: string) => Promise<HTMLImageElement | null>) {
  const cx = x + CELL_W / 2;
  if (item.Type === 'widget') {
    const s = widgetSize(item, columns);
    const w = s.columns * CELL_W - 12;
    const h = s.rows * CELL_H - 12;
    g.fillStyle = 'rgba(255,255,255,0.75)';
    roundRect(g, x + 6, y + 6, w, h, 18);
    g.fill();
    g.fillStyle = '#222';
    g.font = '13px system-ui, sans-serif';
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.fillText(item.Name, x + 6 + w / 2, y + 6 + h / 2);
    return;
  }
  const ix = cx - ICON / 2;
  if (item.Type === 'folder') {
    g.fillStyle = 'rgba(255,255,255,0.35)';
    roundRect(g, ix, y, ICON, ICON, ICON * 0.24);
    g.fill();
    const mini = (ICON - 16) / 3;
    const children = (item.Items ?? []).slice(0, 9);
    for (let i = 0; i < children.length; i++)
      drawIcon(g, await icon(children[i].BundleID), ix + 5 + (i % 3) * (mini + 3), y + 5 + Math.floor(i / 3) * (mini + 3), mini);
  } else {
    drawIcon(g, await icon(item.BundleID), ix, y, ICON);
  }
  drawLabel(g, item.Name, cx, y + ICON + 6);
}

// Cells in the order the view's grid fills them: row by row from a cursor,
// each item at the first place after it where its span fits.
export function flowCells(items: readonly HomeScreenItem[], columns: number): { row: number; column: number }[] {
  const taken = new Set<string>();
  const free = (r: number, c: number, w: number, h: number) => {
    for (let y = r; y < r + h; y++) for (let x = c; x < c + w; x++) if (taken.has(`${y},${x}`)) return false;
    return true;
  };
  let row = 0;
  let column = 0;
  return items.map((item) => {
    const span = item.Type === 'widget' ? widgetSize(item, columns) : { columns: 1, rows: 1 };
    for (;;) {
      if (column + span.columns > columns) {
        row++;
        column = 0;
        continue;
      }
      if (free(row, column, span.columns, span.rows)) break;
      column++;
    }
    for (let y = row; y < row + span.rows; y++) for (let x = column; x < column + span.columns; x++) taken.add(`${y},${x}`);
    const at = { row, column };
    column += span.columns;
    return at;
  });
}

function toPng(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => {
      if (!blob) reject(new Error('the page picture could not be made'));
      else void blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)));
    }, 'image/png'),
  );
}

// One PNG per page, each with the dock; a layout without pages gives one
// picture of the dock alone.
export async function renderHomePages(layout: HomeScreenLayout, iconUrl: IconUrl): Promise<Uint8Array[]> {
  const columns = gridColumns(layout);
  const w = PAD * 2 + columns * CELL_W;
  const images = new Map<string, Promise<HTMLImageElement | null>>();
  const icon = (id: string) => {
    if (!images.has(id)) images.set(id, loadImage(id ? iconUrl(id) : undefined));
    return images.get(id)!;
  };
  const wallpaper = await loadImage(layout.WallpaperDataURL);
  const pages = layout.Pages.length ? layout.Pages : [{ Index: 0, Items: [] }];
  const out: Uint8Array[] = [];
  for (const page of pages) {
    const cells = flowCells(page.Items, columns);
    const rows = Math.max(ROWS, ...page.Items.map((item, i) => cells[i].row + (item.Type === 'widget' ? widgetSize(item, columns).rows : 1)));
    const h = PAD * 2 + rows * CELL_H + DOCK_H;
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext('2d');
    if (!g) throw new Error('the page picture could not be made');
    drawBackground(g, w, h, wallpaper);
    for (let i = 0; i < page.Items.length; i++)
      await drawItem(g, page.Items[i], PAD + cells[i].column * CELL_W, PAD + cells[i].row * CELL_H, columns, icon);
    const dockY = h - PAD - DOCK_H + 8;
    g.fillStyle = 'rgba(255,255,255,0.3)';
    roundRect(g, PAD / 2, dockY, w - PAD, DOCK_H - 16, 24);
    g.fill();
    const step = (w - PAD) / Math.max(1, layout.Dock.length);
    for (let i = 0; i < layout.Dock.length; i++)
      drawIcon(g, await icon(layout.Dock[i].BundleID), PAD / 2 + step * i + step / 2 - ICON / 2, dockY + (DOCK_H - 16 - ICON) / 2, ICON);
    out.push(await toPng(canvas));
  }
  return out;
}

// The archive of the page pictures, "page-1.png" onwards.
export async function homeScreenArchive(layout: HomeScreenLayout, iconUrl: IconUrl): Promise<Uint8Array> {
  const pngs = await renderHomePages(layout, iconUrl);
  return storedZip(pngs.map((data, i) => ({ name: `page-${i + 1}.png`, data })));
}
