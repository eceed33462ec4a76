// Hands the card board and its header button to the Offload screen, and the Field match of a card.
import { offloadCards } from '../core/handoff';
import { CardBoard, CardsButton } from './CardBoard';
import { fieldMatchOf } from './match';

offloadCards.value = { Button: CardsButton, Board: CardBoard, match: fieldMatchOf };
