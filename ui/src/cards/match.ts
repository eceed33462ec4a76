// The Field match of one source card: its days read, then matched (null when there are none).
import type { FieldCard, FieldCardMatch } from '../core/handoff';
import { daysForCard } from './board';
import { matchCard, type TableCamera, type TableOperator } from './field';

export async function fieldMatchOf(
  card: FieldCard,
  cameras: readonly TableCamera[],
  operators: readonly TableOperator[],
): Promise<FieldCardMatch | null> {
  const days = await daysForCard(card.firstS, card.lastS);
  if (days.length === 0) return null;
  return matchCard(card, days, cameras, operators);
}
