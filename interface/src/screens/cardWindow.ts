/**
 * Where each card of a long list stands, for drawing only the cards in and near the view. Heights are
 * those last measured for a task's card, or a typical card's until it has been drawn; spacers stand in for
 * the cards that are not drawn, so the scroll bar tells the list's true length.
 */

/** A card's height before any card has been measured, in CSS pixels. */
export const ESTIMATED_CARD_HEIGHT = 96;
/** The list's gap between cards (the theme's `.task-list` gap). */
export const CARD_GAP = 10;
/** How far beyond each edge of the view cards are drawn, so a scroll step finds them ready. */
export const OVERSCAN_PX = 600;

/**
 * Tops of the cards: `tops[i]` is where card i starts, `tops[count]` the list's end plus one gap. A height that
 * is not a number (a card not yet measured) counts as `estimate`.
 */
export function cardTops(heights: ArrayLike<number>, estimate = ESTIMATED_CARD_HEIGHT): Float64Array {
  const count = heights.length;
  const tops = new Float64Array(count + 1);
  for (let index = 0; index < count; index++) {
    const height = heights[index];
    tops[index + 1] = tops[index] + (Number.isNaN(height) ? estimate : height) + CARD_GAP;
  }
  return tops;
}

/** The list's whole height. */
export function listHeight(tops: Float64Array): number {
  const count = tops.length - 1;
  return count === 0 ? 0 : tops[count] - CARD_GAP;
}

/** The first card whose bottom lies below `offset` (the card that `offset` falls on), or the count. */
export function cardAt(tops: Float64Array, offset: number): number {
  let low = 0;
  let high = tops.length - 1;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (tops[middle + 1] - CARD_GAP > offset) high = middle;
    else low = middle + 1;
  }
  return low;
}

/** The cards to draw, [start, end), for a view of `height` at `scrollTop`, with the overscan on each side. */
export function cardsInView(tops: Float64Array, scrollTop: number, height: number): [number, number] {
  const count = tops.length - 1;
  const start = cardAt(tops, scrollTop - OVERSCAN_PX);
  const end = Math.min(count, cardAt(tops, scrollTop + height + OVERSCAN_PX) + 1);
  return [Math.min(start, end), end];
}

/**
 * Runs of cards to draw, in order and without overlap: the cards in view and, when it lies elsewhere, the
 * card that holds the focus, so that scrolling away does not take the focus out of the document.
 */
export function cardRuns(view: [number, number], focused: number | null): [number, number][] {
  const [start, end] = view;
  if (focused === null || (focused >= start && focused < end)) return start < end ? [[start, end]] : [];
  const runs: [number, number][] = start < end ? [[start, end]] : [];
  const single: [number, number] = [focused, focused + 1];
  return focused < start ? [single, ...runs] : [...runs, single];
}
