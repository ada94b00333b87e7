/** One active task as the task service sends it; members not listed here are ignored. */
export interface Task {
  /** Identity, held as received: the number 7 and the text "7" are different tasks. */
  id: string | number;
  title: string;
  description?: string | null;
  /** "urgent", "high", "medium" or "low"; absent or null counts as "medium". */
  priority?: string | null;
  /** The service's state name, words joined by "_". */
  status: string;
  /** ISO 8601 date or date-time; read only through dueInstant. */
  due_date?: string | null;
  chat_title?: string | null;
  /** Free text shown when the task has no due instant. */
  suggested_eta?: string | null;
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
