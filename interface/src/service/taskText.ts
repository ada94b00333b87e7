import { trimText } from './trim';

const UNTITLED_TASK = 'Untitled task';
const UNKNOWN_STATUS = 'unknown';

/** The title shown on the card and in notifications alike: "Untitled task" when there is no visible text. */
export function taskTitle(title: unknown): string {
  return typeof title === 'string' && trimText(title) !== '' ? title : UNTITLED_TASK;
}

/** The status name behind the card's badge: "unknown" when there is none, so the badge always shows. */
export function taskStatus(status: unknown): string {
  return typeof status === 'string' && trimText(status) !== '' ? status : UNKNOWN_STATUS;
}
