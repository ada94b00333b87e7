/**
 * Removes white space and line breaks from both ends of a text: space, tab, line feed, vertical tab,
 * form feed, carriage return, U+00A0, U+FEFF, U+2028, U+2029 and every other Unicode space separator.
 * That is exactly the set of String.prototype.trim, which the token check and the settings save share.
 */
export function trimText(text: string): string {
  return text.trim();
}
