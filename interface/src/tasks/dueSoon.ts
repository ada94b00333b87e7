import { dueInstant } from '../service/dueInstant';

/** How far ahead a due instant counts as "due soon": one hour. */
export const DUE_SOON_WINDOW_MS = 3_600_000;

/**
 * True when the task falls due between now and one hour from now, both ends included.
 * The board's "Due soon" mark and the "Task due soon" alert both use this, so they agree.
 */
export function isDueSoon(dueDate: unknown, now: number): boolean {
  const due = dueInstant(dueDate);
  return due !== null && isDueSoonAt(due, now);
}

/** True when the due instant lies strictly before now; a task due exactly now is due soon instead. */
export function isOverdue(dueDate: unknown, now: number): boolean {
  const due = dueInstant(dueDate);
  return due !== null && isOverdueAt(due, now);
}

/** isDueSoon for a due instant already read. */
export function isDueSoonAt(due: number, now: number): boolean {
  const distance = due - now;
  return distance >= 0 && distance <= DUE_SOON_WINDOW_MS;
}

/** isOverdue for a due instant already read. */
export function isOverdueAt(due: number, now: number): boolean {
  return due < now;
}
