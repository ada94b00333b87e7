import { trimText } from './trim';

/*
 * The one reading of a task's text members, shared by its card and its notifications. The service sends
 * strings; a member of any other type (absent, null, a number, an object) reads as no text.
 */

const UNTITLED_TASK = 'Untitled task';
const UNKNOWN_STATUS = 'unknown';

/** An optional member as text: the empty text when it is not a string. */
export function optionalText(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The title shown on the card and in notifications alike: "Untitled task" when there is no visible text. */
export function taskTitle(title: unknown): string {
  return typeof title === 'string' && trimText(title) !== '' ? title : UNTITLED_TASK;
}

/** The status name behind the card's badge: "unknown" when there is none, so the badge always shows. */
export function taskStatus(status: unknown): string {
  return typeof status === 'string' && trimText(status) !== '' ? status : UNKNOWN_STATUS;
}
