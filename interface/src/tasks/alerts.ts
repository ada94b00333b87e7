import type { NotificationAccess } from '../notifications';
import type { Task } from '../service/task';
import { taskTitle } from '../service/taskText';
import type { SettingsAccess } from '../settings/settingsAccess';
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
    if (a.id !== b.id || (a.due_date || '') !== (b.due_date || '')) return false;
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

/**
 * Raises "New task" and "Task due soon" notifications for the task lists it is shown, each at most once per
 * task and kind, with the bookkeeping kept in the settings file.
 *
 * A pass runs when the list's ids or due dates differ from those of the last pass started, or when a task of
 * an unchanged list has come within the hour since then; any other refresh costs nothing. Without the second
 * rule a task due at 15:00 on a list that stays the same would never be announced. A task that falls overdue
 * starts no pass: it can raise no alert.
 *
 * Passes run one after another: a pass for a new list that arrives while another still runs waits for it to
 * finish, so it reads the bookkeeping that pass wrote. Overlapping passes would both read the old bookkeeping,
 * show the same alert twice, and the later write would drop the earlier pass's recorded keys.
 */
export class AlertWatcher {
  /** The list of the last pass started; the poller never changes a list it has handed out. */
  private lastList: readonly Task[] = [];
  /** When a task of the last list comes within the hour (nextDueSoonEntry at the start of the last pass). */
  private nextEntry = Infinity;
  private passes: Promise<void> = Promise.resolve();

  constructor(private readonly deps: AlertWatcherDeps) {}

  /** Called with the poller's list after every completed refresh and whenever polling is enabled or disabled. */
  observe(tasks: readonly Task[], enabled: boolean): void {
    if (!enabled || tasks.length === 0) return;
    const now = this.deps.now();
    if (now < this.nextEntry && sameIdsAndDueDates(tasks, this.lastList)) return;
    // Set before any wait, so the same list arriving again while its pass runs starts no second pass.
    this.lastList = tasks;
    this.nextEntry = nextDueSoonEntry(tasks, now);
    this.passes = this.passes.then(() => this.runPass(tasks));
  }

  /** Every failure ends the pass silently; the list stays the last one, so the same list is not tried again. */
  private async runPass(tasks: readonly Task[]): Promise<void> {
    try {
      await this.alertAndRecord(tasks);
    } catch {
      // Background work: a refused permission or a settings file that cannot be read or written shows nothing.
    }
  }

  private async alertAndRecord(tasks: readonly Task[]): Promise<void> {
    const { settings, notifications, now } = this.deps;
    if (!(await notifications.ensureNotificationPermission())) return;
    const [known, notified] = await Promise.all([settings.readKnownTaskIds(), settings.readNotifiedKeys()]);
    const alerts = collectAlerts(tasks, known, notified, now());
    const shownKeys: string[] = [];
    // Not handed over: the keys stay unrecorded, so a later pass tries again.
    const show = (notification: { title: string; body: string }, keys: string[]) => {
      try {
        notifications.showNotification(notification);
        shownKeys.push(...keys);
      } catch {
        // Background work: nothing to tell.
      }
    };
    for (const { title, body, taskId } of alerts.slice(0, ALERTS_PER_PASS_LIMIT)) show({ title, body }, [taskId]);
    const rest = alerts.slice(ALERTS_PER_PASS_LIMIT);
    if (rest.length > 0) show(summaryAlert(rest), rest.map((alert) => alert.taskId));
    const ids = tasks.map((task) => task.id);
    if (shownKeys.length > 0) await settings.addNotifiedKeys(shownKeys, ids);
    await settings.replaceKnownTaskIds(ids);
  }
}
