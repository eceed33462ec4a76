// Hands the card board, its header button and the Field match of a card to the Offload screen.
import { offloadCards, type FieldCardMatch } from '../core/handoff';
import { CardBoard, CardsButton } from './CardBoard';
import { fieldChip, fieldNotes, type FieldMatch } from './field';
import { fieldMatchOf } from './match';

// The matches handed out are the cards' own, so their states are the card log's.
const own = (m: FieldCardMatch) => m as FieldMatch;

offloadCards.value = {
  Button: CardsButton,
  Board: CardBoard,
  match: fieldMatchOf,
  chip: (m) => fieldChip(own(m)),
  notes: (m, reusing) => fieldNotes(own(m), reusing),
};
