// Hands the AI keywords step its "People shown" block.

import { signal } from '@preact/signals';
import type { ComponentType } from 'preact';
import { PeopleShown } from './PeopleShown';

/** The block the keywords step shows while an on-device engine answers. */
export const peopleBlock = signal<ComponentType | null>(PeopleShown);
