import { DUE_SOON_WINDOW_MS, isDueSoon, isOverdue } from './dueSoon';

const NOW = Date.UTC(2024, 4, 1, 13, 0);
const at = (offsetMs: number) => new Date(NOW + offsetMs).toISOString();

describe('due soon and overdue', () => {
  test.each([
    ['one millisecond past due', at(-1), false, true],
    ['due exactly now', at(0), true, false],
    ['due in 20 minutes', at(20 * 60_000), true, false],
    ['due in exactly one hour', at(DUE_SOON_WINDOW_MS), true, false],
    ['due one millisecond after the hour', at(DUE_SOON_WINDOW_MS + 1), false, false],
    ['due in two hours', at(2 * DUE_SOON_WINDOW_MS), false, false],
    ['due an hour ago', at(-DUE_SOON_WINDOW_MS), false, true],
    ['a date alone earlier today (midnight UTC)', '2024-05-01', false, true],
    ['no due date', null, false, false],
    ['an unreadable due date', 'tomorrow', false, false],
  ])('%s', (_name, dueDate, dueSoon, overdue) => {
    expect([isDueSoon(dueDate, NOW), isOverdue(dueDate, NOW)]).toEqual([dueSoon, overdue]);
  });
});
