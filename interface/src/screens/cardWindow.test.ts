import { CARD_GAP, cardAt, cardRuns, cardsInView, cardTops, listHeight, OVERSCAN_PX } from './cardWindow';

// Three cards of 50, 100 and 30 pixels: tops 0, 60, 170; the list ends at 200.
const tops = cardTops([50, 100, 30]);

describe('card places', () => {
  it('adds the gaps between cards, not after the last', () => {
    expect([...tops]).toEqual([0, 50 + CARD_GAP, 150 + 2 * CARD_GAP, 180 + 3 * CARD_GAP]);
    expect(listHeight(tops)).toBe(180 + 2 * CARD_GAP);
    expect(listHeight(cardTops([]))).toBe(0);
  });

  it('counts a card not yet measured as the estimate', () => {
    expect([...cardTops([50, NaN, 30], 70)]).toEqual([0, 60, 140, 180]);
  });

  it.each([
    [-100, 0],
    [0, 0],
    [49, 0],
    // In the gap below card 0, the next card is the one the offset is at.
    [50, 1],
    [159, 1],
    [160, 2],
    [199, 2],
    [200, 3],
  ])('offset %i falls on card %i', (offset, card) => {
    expect(cardAt(tops, offset)).toBe(card);
  });

  it('draws the view and the overscan on both sides, within the list', () => {
    const long = cardTops(new Float64Array(1000).fill(90));
    const [start, end] = cardsInView(long, 50_000, 400);
    expect(long[start]).toBeLessThanOrEqual(50_000 - OVERSCAN_PX);
    expect(long[end]).toBeGreaterThanOrEqual(50_400 + OVERSCAN_PX);
    expect(end - start).toBeLessThan(20);
    expect(cardsInView(long, 0, 400)[0]).toBe(0);
    expect(cardsInView(long, 10_000_000, 400)).toEqual([1000, 1000]);
  });

  it.each<[string, [number, number], number | null, [number, number][]]>([
    ['no focus', [10, 20], null, [[10, 20]]],
    ['the focus in view', [10, 20], 15, [[10, 20]]],
    ['the focus above the view', [10, 20], 3, [[3, 4], [10, 20]]],
    ['the focus below the view', [10, 20], 40, [[10, 20], [40, 41]]],
    ['an empty view', [0, 0], null, []],
  ])('runs to draw with %s', (_name, view, focused, runs) => {
    expect(cardRuns(view, focused)).toEqual(runs);
  });
});
