import { dueInstant } from './dueInstant';

describe('dueInstant', () => {
  test.each([
    ['UTC designator', '2024-05-01T10:30:00Z', Date.UTC(2024, 4, 1, 10, 30)],
    ['milliseconds', '2024-05-01T10:30:00.250Z', Date.UTC(2024, 4, 1, 10, 30, 0, 250)],
    ['microseconds are cut to milliseconds', '2024-05-01T10:30:00.123987Z', Date.UTC(2024, 4, 1, 10, 30, 0, 123)],
    ['one fraction digit, comma as decimal sign', '2024-05-01T10:30:00,5Z', Date.UTC(2024, 4, 1, 10, 30, 0, 500)],
    ['positive offset', '2024-05-01T12:30:00+02:00', Date.UTC(2024, 4, 1, 10, 30)],
    ['negative offset without seconds', '2024-05-01T05:00-05:30', Date.UTC(2024, 4, 1, 10, 30)],
    ['offset across midnight', '2024-01-01T00:15:00+01:00', Date.UTC(2023, 11, 31, 23, 15)],
    ['no designator: local time', '2024-05-01T10:30:15', new Date(2024, 4, 1, 10, 30, 15).getTime()],
    ['no designator, no seconds: local time', '2024-05-01T10:30', new Date(2024, 4, 1, 10, 30).getTime()],
    ['date alone: the end of that local day', '2024-05-01', new Date(2024, 4, 1, 23, 59, 59, 999).getTime()],
    ['leap day', '2024-02-29', new Date(2024, 1, 29, 23, 59, 59, 999).getTime()],
    ['a year below 100 is not shifted to the 1900s', '0050-03-01T00:00:00Z', Date.parse('0050-03-01T00:00:00Z')],
  ])('%s', (_name, text, expected) => {
    expect(dueInstant(text)).toBe(expected);
  });

  test.each([
    ['absent', undefined],
    ['null', null],
    ['empty', ''],
    ['a number', 1714557600000],
    ['an object', { date: '2024-05-01' }],
    ['a blank in place of the T', '2024-05-01 10:30:00'],
    ['a lower-case t', '2024-05-01t10:30:00Z'],
    ['basic format', '20240501T103000Z'],
    ['basic format offset', '2024-05-01T10:30:00+0200'],
    ['hour offset only', '2024-05-01T10:30:00+02'],
    ['month names', 'May 1, 2024 10:30'],
    ['single-digit fields', '2024-5-1'],
    ['surrounding blanks', ' 2024-05-01 '],
    ['hour only', '2024-05-01T10'],
    ['29 February of a common year', '2023-02-29'],
    ['31 April', '2024-04-31'],
    ['month 13', '2024-13-01'],
    ['month 0', '2024-00-10'],
    ['day 0', '2024-05-00'],
    ['hour 24', '2024-05-01T24:00:00Z'],
    ['minute 60', '2024-05-01T10:60:00Z'],
    ['second 60', '2024-05-01T10:30:60Z'],
    ['offset hour 24', '2024-05-01T10:30:00+24:00'],
    ['offset minute 60', '2024-05-01T10:30:00+01:60'],
    ['trailing text', '2024-05-01T10:30:00Zjunk'],
  ])('%s gives no due instant', (_name, value) => {
    expect(dueInstant(value)).toBeNull();
  });
});
