// The every-file screen's own state for this window: the search, the menus,
// the chip, the page and the table/map switch. Changing what is listed goes
// back to the first page.

import { signal } from '@preact/signals';
import type { Chip } from './filters';

export interface FilesView {
  search: string;
  camera: string;
  day: string;
  chip: Chip;
  page: number;
  mode: 'table' | 'map';
}

export const filesView = signal<FilesView>({ search: '', camera: '', day: '', chip: 'All', page: 0, mode: 'table' });

/** Changes the search, a menu or the chip, and returns to the first page. */
export function refilter(change: Partial<Pick<FilesView, 'search' | 'camera' | 'day' | 'chip'>>): void {
  filesView.value = { ...filesView.value, ...change, page: 0 };
}

export function goToPage(page: number): void {
  filesView.value = { ...filesView.value, page };
}

/** Opens the screen filtered to one chip or one day (from the job overview). */
export function showFiles(change: Partial<FilesView>): void {
  filesView.value = { search: '', camera: '', day: '', chip: 'All', page: 0, mode: 'table', ...change };
}
