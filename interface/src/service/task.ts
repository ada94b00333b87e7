/**
 * One active task, kept as the service sent it. Only its `id` is checked when the list arrives; every other
 * member is read where it is shown, through the readings of taskText, so a member of an unexpected type
 * costs nothing until its card is drawn and never shows as "undefined".
 */
export interface Task {
  /** Identity, held as received: the number 7 and the text "7" are different tasks. */
  id: string | number;
  title?: unknown;
  /** Optional; absent, null or empty means none. */
  description?: unknown;
  /** "urgent", "high", "medium" or "low"; absent or null counts as "medium". */
  priority?: unknown;
  /** The service's state name, words joined by "_". */
  status?: unknown;
  /** ISO 8601 date or date-time; read only through dueInstant. */
  due_date?: unknown;
  chat_title?: unknown;
  /** Free text shown when the task has no due instant. */
  suggested_eta?: unknown;
}

/** Answer of the token check. `error` is present exactly when `ok` is false. */
export interface ConnectionResult {
  ok: boolean;
  error?: string;
}

/** Answer of the active-task listing. `tasks` is empty whenever `error` is present. */
export interface TaskFetchResult {
  tasks: Task[];
  error?: string;
}
