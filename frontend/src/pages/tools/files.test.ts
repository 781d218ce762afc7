import { describe, expect, it } from 'vitest';
import { deleteOutcome, folderNameError, parentPath, rowPath, shotTime, sortRows, withExtension } from './files';

describe('device file rules', () => {
  it('builds row paths from the folder and the name', () => {
    expect(rowPath('.', 'a')).toBe('./a');
    expect(rowPath('', 'a')).toBe('./a');
    expect(rowPath('/', 'a')).toBe('/a');
    expect(rowPath('./DCIM//', 'a')).toBe('./DCIM/a');
  });
  it('sorts folders first, then in Chinese collation', () => {
    const rows = [
      { Type: 'S_IFREG', Name: '北京' },
      { Type: 'S_IFDIR', Name: 'z' },
      { Type: 'S_IFREG', Name: '阿' },
      { Type: 'S_IFDIR', Name: 'a' },
    ];
    expect(sortRows(rows, (r) => r.Name).map((r) => r.Name)).toEqual(['a', 'z', '阿', '北京']);
  });
  it('checks folder names', () => {
    expect(folderNameError(' ')).toBe('FOLDER_NAME_REQUIRED');
    for (const c of ['\\', '/', ':', '*', '?', '"', '<', '>', '|']) expect(folderNameError(`a${c}b`)).toBe('FOLDER_NAME_INVALID');
    expect(folderNameError('新建 文件夹')).toBeNull();
  });
  it('steps back one folder', () => {
    expect(parentPath('./a/b')).toBe('./a');
    expect(parentPath('./a')).toBe('.');
    expect(parentPath('.')).toBe('.');
  });
  it('words the delete outcome', () => {
    expect(deleteOutcome(1, 3)).toEqual({ warn: true, parts: [[1, 'FILES_DELETE_SUCCESS'], [2, 'FILES_DELETE_FAIL']] });
    expect(deleteOutcome(3, 3)).toEqual({ warn: false, parts: [[3, 'FILES_DELETE_SUCCESS']] });
    expect(deleteOutcome(null, 2)).toEqual({ warn: false, parts: [[2, 'FILES_DELETE_SUCCESS']] });
  });
  it('reads capture names and keeps extensions', () => {
    expect(shotTime('20261231130509.000000042.png')).toBe('2026-12-31 13:05:09');
    expect(shotTime('holiday.png')).toBeNull();
    expect(withExtension('holiday', 'a.png')).toBe('holiday.png');
    expect(withExtension('holiday.PNG', 'a.png')).toBe('holiday.PNG');
  });
});
