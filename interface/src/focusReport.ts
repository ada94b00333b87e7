/**
 * Has WebKitGTK tell a screen reader of each move of the focus as it happens.
 *
 * WebKit tells of a move of the focus only once the styles and the layout that the move changed (the focus
 * ring) are up to date again, at its next drawing; but it tells at once of the caret that a text field places
 * as it takes the focus. Orca 48 takes a caret it hears of first for the focus itself, silently, and then names
 * nothing when the focus follows: a user who tabs into a field hears its text, never its name. Bringing the
 * layout up to date as the focus arrives, before the field places its caret, lets WebKit tell the focus first.
 */
export function reportFocusMovesAtOnce(document: Document): void {
  document.addEventListener('focusin', () => {
    // Reading a size brings the styles and the layout up to date.
    void document.documentElement.offsetWidth;
  });
}
