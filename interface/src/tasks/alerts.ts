import type { NotificationAccess } from '../notifications';
import type { Task } from '../service/task';
import { optionalText, taskTitle } from '../service/taskText';
import { BOOKKEEPING_LIMIT, mergeNotifiedKeys, type Bookkeeping, type SettingsAccess } from '../settings/settingsAccess';
import { dueInstant } from '../service/dueInstant';
import { DUE_SOON_WINDOW_MS, isDueSoon } from './dueSoon';

/** One notification to show. `taskId` is the alert key: the task id followed by ":new" or ":due". */
export interface TaskAlert {
  title: string;
  body: string;
  taskId: string;
}

const NEW_TASK_TITLE = 'New task';
const DUE_SOON_TITLE = 'Task due soon';

/**
 * The most single notifications one pass raises. The alerts beyond it are told in one summary notification
 * and recorded as shown, so a burst of new tasks neither floods the desktop, nor goes unmentioned, nor
 * comes back at the next pass.
 */
export const ALERTS_PER_PASS_LIMIT = 20;

const APP_NAME = 'Nuvra OS Tasks';

function countOf(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

/** One notification for the alerts past the limit, for example "New tasks: 480 more new tasks in Nuvra OS Tasks". */
export function summaryAlert(rest: readonly TaskAlert[]): { title: string; body: string } {
  const newCount = rest.filter((alert) => alert.title === NEW_TASK_TITLE).length;
  const dueCount = rest.length - newCount;
  const parts = [];
  if (newCount > 0) parts.push(countOf(newCount, 'more new task', 'more new tasks'));
  if (dueCount > 0) parts.push(countOf(dueCount, 'more task due soon', 'more tasks due soon'));
  return { title: newCount > 0 ? 'New tasks' : 'Tasks due soon', body: `${parts.join(' and ')} in ${APP_NAME}` };
}

function newKey(task: Task): string {
  return `${task.id}:new`;
}

function dueKey(task: Task): string {
  return `${task.id}:due`;
}

/**
 * Whether two lists hold the same ids and due dates in the same order (no due date counting as one): any task
 * added, removed, moved or re-dated tells them apart. Compared in place, so an unchanged refresh of a long
 * list builds nothing.
 */
export function sameIdsAndDueDates(first: readonly Task[], second: readonly Task[]): boolean {
  if (first.length !== second.length) return false;
  for (let index = 0; index < first.length; index++) {
    const a = first[index];
    const b = second[index];
    if (a.id !== b.id || optionalText(a.due_date) !== optionalText(b.due_date)) return false;
  }
  return true;
}

/**
 * The first instant after `now` at which a task of the list comes within the hour, or Infinity when none will.
 * Until then an unchanged list has no task due soon that it did not have at `now`.
 */
export function nextDueSoonEntry(tasks: readonly Task[], now: number): number {
  let next = Infinity;
  for (const task of tasks) {
    const due = dueInstant(task.due_date);
    if (due === null) continue;
    const entry = due - DUE_SOON_WINDOW_MS;
    if (entry > now && entry < next) next = entry;
  }
  return next;
}

/**
 * The alerts a list calls for, in list order, "New task" before "Task due soon" for the same task.
 * A task is new only when some earlier list is known (the first pass ever announces nothing as new),
 * and an alert whose key was already shown is not repeated.
 */
export function collectAlerts(
  tasks: readonly Task[],
  known: ReadonlySet<string | number>,
  notified: ReadonlySet<string>,
  now: number,
): TaskAlert[] {
  const alerts: TaskAlert[] = [];
  for (const task of tasks) {
    if (known.size > 0 && !known.has(task.id) && !notified.has(newKey(task))) {
      alerts.push({ title: NEW_TASK_TITLE, body: taskTitle(task.title), taskId: newKey(task) });
    }
    if (isDueSoon(task.due_date, now) && !notified.has(dueKey(task))) {
      alerts.push({ title: DUE_SOON_TITLE, body: taskTitle(task.title), taskId: dueKey(task) });
    }
  }
  return alerts;
}

export interface AlertWatcherDeps {
  settings: SettingsAccess;
  notifications: NotificationAccess;
  now: () => number;
}

/** Whether two lists hold the same values in the same order. */
function sameEntries(first: readonly unknown[], second: readonly unknown[]): boolean {
  return first.length === second.length && first.every((entry, index) => entry === second[index]);
}

/**
 * `knownTaskIds` after a pass: the ids of the list, in list order, then the ids that left the list, the latest
 * to leave first, at most BOOKKEEPING_LIMIT of them. A task that leaves and comes back is thus not new again,
 * however long the list. The ids of `unannounced` (tasks whose "New task" the desktop did not take) are left
 * out, so they stay new until it does.
 */
export function nextKnownIds(
  stored: readonly (string | number)[],
  listIds: readonly (string | number)[],
  unannounced: ReadonlySet<string | number>,
): (string | number)[] {
  const listed = new Set(listIds);
  const known = listIds.filter((id) => !unannounced.has(id));
  let departed = 0;
  for (const id of stored) {
    if (departed === BOOKKEEPING_LIMIT) break;
    if (listed.has(id)) continue;
    // A stored id that a repeat put in twice is kept once.
    listed.add(id);
    known.push(id);
    departed += 1;
  }
  return known;
}

/**
 * Raises "New task" and "Task due soon" notifications for the task lists it is shown, each at most once per
 * task and kind, with the bookkeeping kept in the settings file.
 *
 * A pass runs when the list's ids or due dates differ from those of the last pass started, when a task of an
 * unchanged list has come within the hour since then, when the clock went back since then (a due-soon entry
 * it passed may lie ahead again), or when the last pass left alerts owed: it ended early, or the desktop did
 * not take a notification. Any other refresh costs nothing. A task that falls overdue starts no pass: it can
 * raise no alert.
 *
 * A key is recorded only once the desktop has taken its notification; a task whose "New task" it did not take
 * does not become known. Passes run one after another, so each reads what the one before wrote; lists that
 * arrive while a pass runs are not queued one by one: the next pass covers the newest of them alone.
 */
export class AlertWatcher {
  /** The list of the last pass started; the poller never changes a list it has handed out. */
  private lastList: readonly Task[] = [];
  /** When a task of the last list comes within the hour (nextDueSoonEntry at the start of the last pass). */
  private nextEntry = Infinity;
  /** The clock at the start of the last pass. */
  private lastStart = -Infinity;
  /** The last pass ended before its end, or left alerts unshown. */
  private owed = false;
  private running = false;
  /** The newest list that arrived while a pass ran, waiting for its own. */
  private waiting: readonly Task[] | null = null;
  /** Keys the desktop took whose recording failed: not shown again, and recorded with the next write. */
  private unrecorded: string[] = [];

  constructor(private readonly deps: AlertWatcherDeps) {}

  /** Called with the poller's list after every completed refresh and whenever polling is enabled or disabled. */
  observe(tasks: readonly Task[], enabled: boolean): void {
    if (!enabled || tasks.length === 0) return;
    const now = this.deps.now();
    const due = this.owed || now < this.lastStart || now >= this.nextEntry;
    if (!due && sameIdsAndDueDates(tasks, this.lastList)) return;
    // Set before any wait, so the same list arriving again while its pass runs starts no second pass.
    this.lastList = tasks;
    this.nextEntry = nextDueSoonEntry(tasks, now);
    this.lastStart = now;
    this.owed = false;
    if (this.running) {
      this.waiting = tasks;
      return;
    }
    void this.runPasses(tasks);
  }

  private async runPasses(first: readonly Task[]): Promise<void> {
    this.running = true;
    let tasks: readonly Task[] | null = first;
    while (tasks) {
      let complete = false;
      try {
        complete = await this.alertAndRecord(tasks);
      } catch {
        // Background work: a refused permission or a settings file that cannot be read or written shows nothing.
      }
      tasks = this.waiting;
      this.waiting = null;
      // A newer list's pass covers what this one left owed.
      if (!tasks) this.owed = !complete;
    }
    this.running = false;
  }

  /** Runs one pass; answers whether every alert it owed was shown and recorded. */
  private async alertAndRecord(tasks: readonly Task[]): Promise<boolean> {
    const { settings, notifications, now } = this.deps;
    if (!(await notifications.ensureNotificationPermission())) return false;
    const [storedKnown, storedNotified] = await Promise.all([settings.readKnownTaskIds(), settings.readNotifiedKeys()]);
    const alerts = collectAlerts(tasks, new Set(storedKnown), new Set([...storedNotified, ...this.unrecorded]), now());

    // All handed over at once, in order: a desktop that does not answer holds the pass up once, not per alert.
    const handed = alerts
      .slice(0, ALERTS_PER_PASS_LIMIT)
      .map(({ title, body, taskId }) => ({ keys: [taskId], shown: shown(notifications, { title, body }) }));
    const rest = alerts.slice(ALERTS_PER_PASS_LIMIT);
    if (rest.length > 0) {
      handed.push({ keys: rest.map((alert) => alert.taskId), shown: shown(notifications, summaryAlert(rest)) });
    }
    const shownKeys = [...this.unrecorded];
    const unshownKeys = new Set<string>();
    for (const { keys, shown } of handed) {
      if (await shown) shownKeys.push(...keys);
      else for (const key of keys) unshownKeys.add(key);
    }
    this.unrecorded = shownKeys;

    const listIds = tasks.map((task) => task.id);
    const unannounced = new Set(unshownKeys.size > 0 ? listIds.filter((id) => unshownKeys.has(`${id}:new`)) : []);
    const known = nextKnownIds(storedKnown, listIds, unannounced);
    const notified = shownKeys.length > 0 ? mergeNotifiedKeys(storedNotified, shownKeys, listIds) : storedNotified;
    const update: Bookkeeping = {};
    if (!sameEntries(notified, storedNotified)) update.notifiedTaskIds = notified;
    if (!sameEntries(known, storedKnown)) update.knownTaskIds = known;
    await settings.saveBookkeeping(update);
    this.unrecorded = [];
    return unshownKeys.size === 0;
  }
}

/** Answers whether the desktop took the notification; never rejects. */
function shown(notifications: NotificationAccess, notification: { title: string; body: string }): Promise<boolean> {
  try {
    return notifications.showNotification(notification).then(
      () => true,
      () => false,
    );
  } catch {
    return Promise.resolve(false);
  }
}
