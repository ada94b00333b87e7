import type { NotificationAccess } from '../notifications';
import type { Task } from '../service/task';
import { FakeStoreHost } from '../settings/fakeStoreHost';
import { createSettingsAccess } from '../settings/settingsAccess';
import { ALERTS_PER_PASS_LIMIT, AlertWatcher, collectAlerts, sameIdsAndDueDates, summaryAlert } from './alerts';

const START = Date.UTC(2024, 4, 1, 13, 0);
const MINUTE = 60_000;

/** The notification service as the watcher sees it: a permission answer that can be held back, and the shown list. */
class FakeNotifications implements NotificationAccess {
  readonly shown: { title: string; body?: string }[] = [];
  permitted = true;
  permissionChecks = 0;
  /** Bodies whose hand-over fails at once. */
  readonly failingBodies = new Set<string>();
  private held: (() => void)[] = [];
  holdPermission = false;

  async ensureNotificationPermission(): Promise<boolean> {
    this.permissionChecks += 1;
    if (this.holdPermission) await new Promise<void>((release) => this.held.push(release));
    return this.permitted;
  }

  releasePermission(): void {
    this.holdPermission = false;
    for (const release of this.held.splice(0)) release();
  }

  async isNotificationPermitted(): Promise<boolean> {
    return this.permitted;
  }

  async requestNotificationPermission(): Promise<string> {
    return this.permitted ? 'granted' : 'denied';
  }

  showNotification(n: string | { title: string; body?: string }): void {
    const notification = typeof n === 'string' ? { title: n } : n;
    if (notification.body !== undefined && this.failingBodies.has(notification.body)) throw new Error('hand-over failed');
    this.shown.push(notification);
  }
}

function setup(stored: Record<string, unknown> = {}) {
  const clock = { now: START };
  const host = new FakeStoreHost(stored);
  const notifications = new FakeNotifications();
  const watcher = new AlertWatcher({
    settings: createSettingsAccess(host),
    notifications,
    now: () => clock.now,
  });
  return { clock, host, notifications, watcher };
}

function task(id: string | number, title: string, dueInMinutes?: number): Task {
  const due_date = dueInMinutes === undefined ? undefined : new Date(START + dueInMinutes * MINUTE).toISOString();
  return { id, title, status: 'pending', due_date };
}

/** Lets every pass that is not held back run to its end (the fake host answers in microtasks). */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const shownTexts = (notifications: FakeNotifications) => notifications.shown.map((n) => `${n.title}: ${n.body}`);

describe('sameIdsAndDueDates', () => {
  const base: Task[] = [
    { id: 7, title: 'a', status: 'x', due_date: '2024-05-01T14:00:00Z' },
    { id: 'b', title: 'b', status: 'x', due_date: null },
    { id: 'c', title: 'c', status: 'x' },
  ];
  const [seven, b, c] = base;
  test.each<[string, Task[], boolean]>([
    ['the same tasks, titles and statuses changed', [{ ...seven, title: 'A' }, { ...b, status: 'y' }, c], true],
    ['no due date, written as null, absent or empty', [seven, { ...b, due_date: undefined }, { ...c, due_date: '' }], true],
    ['a task added', [...base, { id: 'd', title: 'd', status: 'x' }], false],
    ['a task removed', [seven, b], false],
    ['two tasks moved', [b, seven, c], false],
    ['a task re-dated', [{ ...seven, due_date: '2024-05-01T15:00:00Z' }, b, c], false],
    ['the number 7 replaced by the text "7"', [{ ...seven, id: '7' }, b, c], false],
    ['ids whose joined texts would agree', [{ ...seven, id: '7:x|b' }, { ...b, id: '' }, c], false],
  ])('%s', (_case, other, same) => {
    expect(sameIdsAndDueDates(base, other)).toBe(same);
  });
});

describe('collectAlerts', () => {
  const alpha = task(1, 'Alpha', 30);
  const beta = task('b', 'Beta');

  test('a new task that is due soon: "New task" first, then "Task due soon"', () => {
    expect(collectAlerts([beta, alpha], new Set(['b']), new Set(), START)).toEqual([
      { title: 'New task', body: 'Alpha', taskId: '1:new' },
      { title: 'Task due soon', body: 'Alpha', taskId: '1:due' },
    ]);
  });

  test('an empty known set announces nothing as new', () => {
    expect(collectAlerts([alpha, beta], new Set(), new Set(), START)).toEqual([
      { title: 'Task due soon', body: 'Alpha', taskId: '1:due' },
    ]);
  });

  test('ids match by exact value and shown keys are not repeated', () => {
    expect(collectAlerts([alpha, beta], new Set(['1', 'b']), new Set(['1:due']), START)).toEqual([
      { title: 'New task', body: 'Alpha', taskId: '1:new' },
    ]);
  });
});

describe('AlertWatcher', () => {
  const first = task(101, 'Pay rent');
  const dueSoon = task(102, 'Call the bank', 20);
  const third = task('t3', 'Book flights');

  test('first start with two tasks, one due in 20 minutes', async () => {
    const { host, notifications, watcher } = setup();
    watcher.observe([first, dueSoon], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['Task due soon: Call the bank']);
    expect(host.values.get('knownTaskIds')).toEqual([101, 102]);
    expect(host.values.get('notifiedTaskIds')).toEqual(['102:due']);
  });

  test('a third task added later is announced once as new', async () => {
    const { host, notifications, watcher } = setup();
    watcher.observe([first, dueSoon], true);
    await settle();
    watcher.observe([first, dueSoon, third], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['Task due soon: Call the bank', 'New task: Book flights']);
    expect(host.values.get('knownTaskIds')).toEqual([101, 102, 't3']);
    expect(host.values.get('notifiedTaskIds')).toEqual(['102:due', 't3:new']);
  });

  test('a new task due within the hour gives both alerts, "New task" first', async () => {
    const { notifications, watcher } = setup({ knownTaskIds: [101] });
    watcher.observe([first, task(9, 'Submit report', 45)], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['New task: Submit report', 'Task due soon: Submit report']);
  });

  test('the same list again and again writes nothing and asks nothing', async () => {
    const { host, notifications, watcher } = setup();
    watcher.observe([first, dueSoon], true);
    await settle();
    const callsAfterFirstPass = host.calls.length;
    for (let i = 0; i < 3; i += 1) {
      watcher.observe([{ ...first }, { ...dueSoon }], true);
      await settle();
    }
    expect(host.calls).toHaveLength(callsAfterFirstPass);
    expect(host.savedFiles).toHaveLength(2);
    expect(notifications.permissionChecks).toBe(1);
  });

  test('a reordered list runs a pass but repeats no alert', async () => {
    const { host, notifications, watcher } = setup();
    watcher.observe([first, dueSoon, third], true);
    await settle();
    watcher.observe([third, dueSoon, first], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['Task due soon: Call the bank']);
    expect(host.values.get('knownTaskIds')).toEqual(['t3', 102, 101]);
  });

  test('a moved due date gives no second due-soon alert', async () => {
    const { clock, notifications, watcher } = setup();
    watcher.observe([first, dueSoon], true);
    await settle();
    clock.now += 10 * MINUTE;
    watcher.observe([first, task(102, 'Call the bank', 50)], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['Task due soon: Call the bank']);
  });

  test('a task that comes within the hour on an unchanged list is announced at the first look after', async () => {
    const { clock, host, notifications, watcher } = setup();
    const later = task(5, 'Team meeting', 120);
    const overdueSoon = task(6, 'Water the plants', 10);
    watcher.observe([later, overdueSoon, third], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['Task due soon: Water the plants']);
    const callsAfterFirstPass = host.calls.length;

    // "Water the plants" falls overdue and "Team meeting" is still a millisecond too far: nothing to look at.
    clock.now += 60 * MINUTE - 1;
    watcher.observe([later, overdueSoon, third], true);
    await settle();
    expect(host.calls).toHaveLength(callsAfterFirstPass);
    expect(notifications.permissionChecks).toBe(1);

    // Exactly one hour before it is due, the same list starts a pass, and only once.
    clock.now += 1;
    watcher.observe([later, overdueSoon, third], true);
    await settle();
    watcher.observe([later, overdueSoon, third], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['Task due soon: Water the plants', 'Task due soon: Team meeting']);
    expect(notifications.permissionChecks).toBe(2);
  });

  test('600 tasks and one more at each pass: one "New task" each time, also after a restart', async () => {
    const { host, notifications, watcher } = setup();
    const many = Array.from({ length: 600 }, (_, i) => task(i, `Task ${i}`));
    watcher.observe(many, true);
    await settle();
    expect(host.values.get('knownTaskIds')).toEqual(many.map((t) => t.id));
    expect(notifications.shown).toEqual([]);

    const grown = [...many];
    for (const id of [600, 601]) {
      grown.push(task(id, `Task ${id}`));
      watcher.observe([...grown], true);
      await settle();
    }
    // The page loaded anew reads what the file kept.
    const restarted = new AlertWatcher({ settings: createSettingsAccess(host), notifications, now: () => START });
    grown.push(task(602, 'Task 602'));
    restarted.observe([...grown], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['New task: Task 600', 'New task: Task 601', 'New task: Task 602']);
    expect(host.values.get('knownTaskIds')).toEqual(grown.map((t) => t.id));
  });

  test('more tasks due soon than the bound on shown keys: no due-soon alert comes back', async () => {
    const { clock, notifications, watcher } = setup();
    const due = Array.from({ length: 600 }, (_, i) => task(i, `Task ${i}`, 30));
    watcher.observe(due, true);
    await settle();
    expect(notifications.shown).toHaveLength(ALERTS_PER_PASS_LIMIT + 1);
    clock.now += MINUTE;
    watcher.observe([...due, third], true);
    await settle();
    expect(shownTexts(notifications).slice(ALERTS_PER_PASS_LIMIT + 1)).toEqual(['New task: Book flights']);
  });

  test('a burst of alerts raises at most the limit per pass and one summary of the rest, all recorded', async () => {
    const { host, notifications, watcher } = setup({ knownTaskIds: [101] });
    const burst = Array.from({ length: ALERTS_PER_PASS_LIMIT + 5 }, (_, i) => task(i, `Task ${i}`, 30));
    watcher.observe([first, ...burst], true);
    await settle();
    expect(notifications.shown).toHaveLength(ALERTS_PER_PASS_LIMIT + 1);
    expect(shownTexts(notifications).slice(0, 3)).toEqual(['New task: Task 0', 'Task due soon: Task 0', 'New task: Task 1']);
    expect(shownTexts(notifications).at(-1)).toBe(
      'New tasks: 15 more new tasks and 15 more tasks due soon in Nuvra OS Tasks',
    );
    expect(host.values.get('notifiedTaskIds')).toHaveLength(2 * burst.length);

    watcher.observe([first, ...burst, third], true);
    await settle();
    expect(shownTexts(notifications).slice(ALERTS_PER_PASS_LIMIT + 1)).toEqual(['New task: Book flights']);
  });

  test('500 new tasks: 20 notifications and one summary, and the same tasks in another order show nothing', async () => {
    const { host, notifications, watcher } = setup({ knownTaskIds: ['old'] });
    const flood = Array.from({ length: 500 }, (_, i) => task(i, `Task ${i}`));
    watcher.observe(flood, true);
    await settle();
    expect(shownTexts(notifications)).toEqual([
      ...flood.slice(0, ALERTS_PER_PASS_LIMIT).map((t) => `New task: ${t.title}`),
      'New tasks: 480 more new tasks in Nuvra OS Tasks',
    ]);
    expect(host.values.get('notifiedTaskIds')).toEqual(flood.map((t) => `${t.id}:new`));

    watcher.observe([...flood].reverse(), true);
    await settle();
    expect(notifications.shown).toHaveLength(ALERTS_PER_PASS_LIMIT + 1);
  });

  test.each([
    ['one new task', [{ title: 'New task', body: 'a', taskId: '1:new' }], 'New tasks: 1 more new task in Nuvra OS Tasks'],
    [
      'due-soon alerts alone',
      [
        { title: 'Task due soon', body: 'a', taskId: '1:due' },
        { title: 'Task due soon', body: 'b', taskId: '2:due' },
      ],
      'Tasks due soon: 2 more tasks due soon in Nuvra OS Tasks',
    ],
  ])('the summary of %s', (_name, rest, text) => {
    const { title, body } = summaryAlert(rest);
    expect(`${title}: ${body}`).toBe(text);
  });

  test('a summary that cannot be handed over leaves the keys it stands for unrecorded', async () => {
    const { host, notifications, watcher } = setup({ knownTaskIds: ['old'] });
    const flood = Array.from({ length: ALERTS_PER_PASS_LIMIT + 3 }, (_, i) => task(i, `Task ${i}`));
    notifications.failingBodies.add('3 more new tasks in Nuvra OS Tasks');
    watcher.observe(flood, true);
    await settle();
    expect(host.values.get('notifiedTaskIds')).toEqual(flood.slice(0, ALERTS_PER_PASS_LIMIT).map((t) => `${t.id}:new`));
  });

  test.each([
    ['empty', ''],
    ['blank', '  '],
  ])('an %s title reads "Untitled task" in the notification, as on the card', async (_name, title) => {
    const { notifications, watcher } = setup({ knownTaskIds: [101] });
    watcher.observe([first, task(7, title, 30)], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['New task: Untitled task', 'Task due soon: Untitled task']);
  });

  test('permission refused: nothing shown, nothing recorded; the tasks stay new for the next allowed pass', async () => {
    const { host, notifications, watcher } = setup({ knownTaskIds: [101] });
    notifications.permitted = false;
    watcher.observe([first, third], true);
    await settle();
    expect(notifications.shown).toEqual([]);
    expect(host.calls).toEqual([]);

    notifications.permitted = true;
    watcher.observe([first, third, dueSoon], true);
    await settle();
    expect(shownTexts(notifications)).toEqual([
      'New task: Book flights',
      'New task: Call the bank',
      'Task due soon: Call the bank',
    ]);
  });

  test('a failed refresh between two equal lists starts no pass and repeats nothing', async () => {
    const { host, notifications, watcher } = setup({ knownTaskIds: [101] });
    watcher.observe([first, third], true);
    await settle();
    const callsAfterFirstPass = host.calls.length;
    watcher.observe([], true);
    watcher.observe([first, third], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['New task: Book flights']);
    expect(host.calls).toHaveLength(callsAfterFirstPass);
  });

  test('while polling is disabled no pass starts; on return a changed list gets its pass', async () => {
    const { host, notifications, watcher } = setup({ knownTaskIds: [101] });
    watcher.observe([first, third], false);
    watcher.observe([first, third, dueSoon], false);
    await settle();
    expect(host.calls).toEqual([]);
    expect(notifications.permissionChecks).toBe(0);

    watcher.observe([first, third, dueSoon], true);
    await settle();
    expect(notifications.shown).toHaveLength(3);
  });

  test('a notification that cannot be handed over is skipped and its key left unrecorded', async () => {
    const { host, notifications, watcher } = setup({ knownTaskIds: [101] });
    notifications.failingBodies.add('Book flights');
    watcher.observe([first, third, dueSoon], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['New task: Call the bank', 'Task due soon: Call the bank']);
    expect(host.values.get('notifiedTaskIds')).toEqual(['102:new', '102:due']);
    expect(host.values.get('knownTaskIds')).toEqual([101, 't3', 102]);
  });

  test.each([
    ['the store cannot be opened', 'store.load', ['store.load']],
    ['the known ids cannot be read', 'store.get:knownTaskIds', ['store.load', 'store.get', 'store.get']],
    ['the shown keys cannot be saved', 'store.save', ['store.load', 'store.get', 'store.get', 'store.get', 'store.set', 'store.save']],
  ])('the pass ends silently when %s', async (_name, failing, operations) => {
    const { host, watcher } = setup({ knownTaskIds: [101] });
    host.failures.set(failing, 'settings unavailable');
    watcher.observe([first, third], true);
    await settle();
    expect(host.operations()).toEqual(operations);
    // The same list is not tried again.
    watcher.observe([first, third], true);
    await settle();
    expect(host.operations()).toEqual(operations);
  });

  test('passes run one after another: no alert twice, no recorded key lost', async () => {
    const { host, notifications, watcher } = setup({ knownTaskIds: [101] });
    notifications.holdPermission = true;
    watcher.observe([first, third], true);
    await settle();
    watcher.observe([first, third, dueSoon], true);
    // The same list again while its pass waits starts nothing more.
    watcher.observe([first, third, dueSoon], true);
    await settle();
    expect(notifications.permissionChecks).toBe(1);

    notifications.releasePermission();
    await settle();
    expect(shownTexts(notifications)).toEqual([
      'New task: Book flights',
      'New task: Call the bank',
      'Task due soon: Call the bank',
    ]);
    expect(host.values.get('notifiedTaskIds')).toEqual(['t3:new', '102:new', '102:due']);
    expect(host.values.get('knownTaskIds')).toEqual([101, 't3', 102]);
    expect(notifications.permissionChecks).toBe(2);
  });

  test('a pass started before the board is left runs to its end', async () => {
    const { host, notifications, watcher } = setup();
    notifications.holdPermission = true;
    watcher.observe([first, dueSoon], true);
    await settle();
    watcher.observe([first, dueSoon], false);
    notifications.releasePermission();
    await settle();
    expect(shownTexts(notifications)).toEqual(['Task due soon: Call the bank']);
    expect(host.values.get('knownTaskIds')).toEqual([101, 102]);
  });
});
