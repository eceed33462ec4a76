// Where the export step's other sections join its screen: the import of on-set and sound logs
// inside "Video", and the section "Lists for producers and stock" below it. Each is a
// component its own module provides; the step shows what is there.

import type { ComponentType } from 'preact';
import { signal } from '@preact/signals';

export const exportSections = signal<{
  /** Inside "Video", after the introduction (shown when its feature is on). */
  logImport?: ComponentType;
  /** Below "Video": "Lists for producers and stock". */
  lists?: ComponentType;
  /** Whether the job's client preset reads Zolv manifests. */
  usesZolv?: () => boolean;
}>({});
