// The cells of the exported page pictures follow the grid the view draws:
// row by row, a widget covering its span, later items flowing around it.
import { describe, expect, it } from 'vitest';
import { flowCells } from './homeImages';
import type { HomeScreenItem } from './appsHome';

const item = (Type: HomeScreenItem['Type'], GridSize = ''): HomeScreenItem =>
  ({ ID: '', BundleID: '', Name: '', Type, GridSize, Page: 0, Row: 0, Column: 0 }) as HomeScreenItem;
const app = item('app');

describe('exported home-screen cells', () => {
  it.each([
    ['apps wrap after the last column', [app, app, app, app, app], 4, [[0, 0], [0, 1], [0, 2], [0, 3], [1, 0]]],
    ['a medium widget takes two whole rows', [item('widget', 'medium'), app, app], 4, [[0, 0], [2, 0], [2, 1]]],
    ['apps flow beside a small widget', [item('widget', 'small'), app, app, app, app], 4, [[0, 0], [0, 2], [0, 3], [1, 2], [1, 3]]],
    ['a widget that does not fit starts a new row; the cursor never goes back', [app, app, app, item('widget', 'small'), app], 4, [[0, 0], [0, 1], [0, 2], [1, 0], [1, 2]]],
  ] as const)('%s', (_, items, columns, cells) => {
    expect(flowCells(items, columns).map((c) => [c.row, c.column])).toEqual(cells);
  });
});
