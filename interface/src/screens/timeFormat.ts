/**
 * The board's times and dates, in the locale the web view reports (or the one given, for tests): times of
 * day as two-digit hour and minute on the locale's own 12- or 24-hour clock; other days as abbreviated
 * month, day and time, never a year or a weekday. A whole day due shows without a time.
 */
export interface TimeFormat {
  timeOfDay(instant: Date): string;
  dueText(due: number, now: number, wholeDay: boolean): string;
}

export function createTimeFormat(locale?: string): TimeFormat {
  // Built once: a board of hundreds of cards formats on every redraw.
  const time = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' });
  const dateAndTime = new Intl.DateTimeFormat(locale, {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
  const date = new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric' });

  return {
    timeOfDay: (instant) => time.format(instant),
    dueText(due, now, wholeDay) {
      const dueDate = new Date(due);
      if (isSameLocalDay(dueDate, new Date(now))) return wholeDay ? 'Today' : `Today ${time.format(dueDate)}`;
      return (wholeDay ? date : dateAndTime).format(dueDate);
    },
  };
}

export function isSameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** The format in the web view's own locale. */
export const localTimeFormat: TimeFormat = createTimeFormat();
