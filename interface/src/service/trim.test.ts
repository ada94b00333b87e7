import { trimText } from './trim';

describe('trimText', () => {
  test.each([
    ['spaces and tabs', ' \t token \t ', 'token'],
    ['line breaks', '\r\n\vtoken\f\n', 'token'],
    ['no-break space U+00A0', '\u00a0token\u00a0', 'token'],
    ['byte-order mark U+FEFF', '\ufefftoken\ufeff', 'token'],
    ['line and paragraph separators', '\u2028token\u2029', 'token'],
    ['ideographic space U+3000 and other Zs', '\u3000\u2003\u202ftoken\u205f\u1680', 'token'],
    ['inner white space stays', '  a b\u00a0c\n d  ', 'a b\u00a0c\n d'],
    ['blank only', ' \u00a0\ufeff\u3000\n', ''],
    // Neither is white space for the trim: NEL (U+0085) is a control, U+200B has category Cf.
    ['next line U+0085 stays', '\u0085token', '\u0085token'],
    ['zero-width space stays', 'token\u200b', 'token\u200b'],
  ])('%s', (_name, input, expected) => {
    expect(trimText(input)).toBe(expected);
  });
});
