import { createTimeFormat } from './timeFormat';

const now = new Date(2025, 5, 10, 14, 30).getTime();

describe('createTimeFormat', () => {
  it.each([
    ['en-US', '09:05 AM', 'Jun 11, 09:05 AM', 'Jun 10, 11:45 PM'],
    ['en-GB', '09:05', '11 Jun, 09:05', '10 Jun, 23:45'],
    ['de-DE', '09:05', '11. Juni, 09:05', '10. Juni, 23:45'],
  ])('formats in %s', (locale, time, tomorrow, sameDayLastYear) => {
    const format = createTimeFormat(locale);
    expect(format.timeOfDay(new Date(2025, 5, 10, 9, 5))).toBe(time);
    expect(format.dueText(new Date(2025, 5, 10, 9, 5).getTime(), now, false)).toBe(`Today ${time}`);
    expect(format.dueText(new Date(2025, 5, 11, 9, 5).getTime(), now, false)).toBe(tomorrow);
    // The same day of another year is not today, and no year is shown.
    expect(format.dueText(new Date(2024, 5, 10, 23, 45).getTime(), now, false)).toBe(sameDayLastYear);
  });

  it('counts the whole local day as today, midnight to midnight', () => {
    const format = createTimeFormat('en-GB');
    expect(format.dueText(new Date(2025, 5, 10, 0, 0).getTime(), now, false)).toBe('Today 00:00');
    expect(format.dueText(new Date(2025, 5, 10, 23, 59).getTime(), now, false)).toBe('Today 23:59');
    expect(format.dueText(new Date(2025, 5, 11, 0, 0).getTime(), now, false)).toBe('11 Jun, 00:00');
  });

  it.each([
    ['en-US', 'Today', 'Jun 11', 'Jun 9'],
    ['en-GB', 'Today', '11 Jun', '9 Jun'],
  ])('shows a whole day due without a time in %s', (locale, today, tomorrow, yesterday) => {
    const format = createTimeFormat(locale);
    const endOfDay = (day: number) => new Date(2025, 5, day, 23, 59, 59, 999).getTime();
    expect([10, 11, 9].map((day) => format.dueText(endOfDay(day), now, true))).toEqual([today, tomorrow, yesterday]);
  });
});
