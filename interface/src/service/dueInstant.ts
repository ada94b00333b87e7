/**
 * The one reading of a task's `due_date`, shared by the board's marks and the due-soon alert.
 *
 * Accepted forms (ISO 8601 extended format only; anything else has no due instant):
 * - YYYY-MM-DD                                  the end of that day in the user's time zone
 * - YYYY-MM-DDThh:mm[:ss[.fff…]]                local time
 * - YYYY-MM-DDThh:mm[:ss[.fff…]]Z or ±hh:mm     that instant
 * Fields out of range (month 13, 31 April, hour 24, offset +25:00) are rejected rather than rolled over.
 * Fractions beyond milliseconds are cut off.
 */
const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;
const DATE_TIME =
  /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|[+-]\d{2}:\d{2})?$/;

const MS_PER_MINUTE = 60_000;

interface CalendarDate {
  year: number;
  month: number;
  day: number;
}

const DAYS_IN_MONTH = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

function daysInMonth(year: number, month: number): number {
  return month === 2 && isLeapYear(year) ? 29 : DAYS_IN_MONTH[month - 1];
}

function calendarDate(yearText: string, monthText: string, dayText: string): CalendarDate | null {
  const year = Number(yearText);
  const month = Number(monthText);
  const day = Number(dayText);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  return { year, month, day };
}

/** Epoch milliseconds of a wall-clock reading taken as UTC (setUTCFullYear keeps years below 100 as they are). */
function utcInstant(date: CalendarDate, hour: number, minute: number, second: number, ms: number): number {
  const instant = new Date(0);
  instant.setUTCFullYear(date.year, date.month - 1, date.day);
  instant.setUTCHours(hour, minute, second, ms);
  return instant.getTime();
}

function localInstant(date: CalendarDate, hour: number, minute: number, second: number, ms: number): number {
  const instant = new Date(0);
  instant.setFullYear(date.year, date.month - 1, date.day);
  instant.setHours(hour, minute, second, ms);
  return instant.getTime();
}

/** Minutes east of UTC for "Z" or "±hh:mm", or null for an impossible offset. */
function offsetMinutes(zone: string): number | null {
  if (zone === 'Z') return 0;
  const hours = Number(zone.slice(1, 3));
  const minutes = Number(zone.slice(4, 6));
  if (hours > 23 || minutes > 59) return null;
  const sign = zone[0] === '-' ? -1 : 1;
  return sign * (hours * 60 + minutes);
}

/** A task's due instant, and whether `due_date` named a whole day rather than a time. */
export interface Due {
  /** Epoch milliseconds; for a whole day, the last millisecond of that local day. */
  at: number;
  wholeDay: boolean;
}

/** The due instant of a `due_date` value in epoch milliseconds, or null when it gives none. */
export function dueInstant(dueDate: unknown): number | null {
  return readDue(dueDate)?.at ?? null;
}

/**
 * A `due_date` read. A day named without a time is the user's day and is due by its end, so "due 17
 * December" is neither overdue during the 17th nor already on the 16th in New York.
 */
export function readDue(dueDate: unknown): Due | null {
  if (typeof dueDate !== 'string' || dueDate === '') return null;

  const dateOnly = DATE_ONLY.exec(dueDate);
  if (dateOnly) {
    const date = calendarDate(dateOnly[1], dateOnly[2], dateOnly[3]);
    return date ? { at: localInstant(date, 23, 59, 59, 999), wholeDay: true } : null;
  }

  const dateTime = DATE_TIME.exec(dueDate);
  if (!dateTime) return null;
  const [, yearText, monthText, dayText, hourText, minuteText, secondText, fraction, zone] = dateTime;
  const date = calendarDate(yearText, monthText, dayText);
  const hour = Number(hourText);
  const minute = Number(minuteText);
  const second = secondText === undefined ? 0 : Number(secondText);
  if (!date || hour > 23 || minute > 59 || second > 59) return null;
  const ms = fraction === undefined ? 0 : Number(fraction.slice(0, 3).padEnd(3, '0'));

  if (zone === undefined) return { at: localInstant(date, hour, minute, second, ms), wholeDay: false };
  const offset = offsetMinutes(zone);
  if (offset === null) return null;
  return { at: utcInstant(date, hour, minute, second, ms) - offset * MS_PER_MINUTE, wholeDay: false };
}
