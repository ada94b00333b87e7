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
    ['a date alone: today, due by its end', '2024-05-01', false, false],
    ['a date alone: yesterday', '2024-04-30', false, true],
    ['no due date', null, false, false],
    ['an unreadable due date', 'tomorrow', false, false],
  ])('%s', (_name, dueDate, dueSoon, overdue) => {
    expect([isDueSoon(dueDate, NOW), isOverdue(dueDate, NOW)]).toEqual([dueSoon, overdue]);
  });
});

describe("a date alone is due by the end of the user's day", () => {
  // Read as midnight UTC, this task would be overdue on the evening before in New York.
  test.each([
    ['the evening before', new Date(2026, 11, 16, 19, 0), false, false],
    ['the day itself, just after midnight', new Date(2026, 11, 17, 0, 1), false, false],
    ['more than an hour before the day ends', new Date(2026, 11, 17, 22, 59, 59, 998), false, false],
    ['the last hour of the day', new Date(2026, 11, 17, 23, 30), true, false],
    ['the last millisecond of the day', new Date(2026, 11, 17, 23, 59, 59, 999), true, false],
    ['the next day begins', new Date(2026, 11, 18, 0, 0), false, true],
  ])('%s', (_name, now, dueSoon, overdue) => {
    expect([isDueSoon('2026-12-17', now.getTime()), isOverdue('2026-12-17', now.getTime())]).toEqual([dueSoon, overdue]);
  });
});
