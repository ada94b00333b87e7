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
  /** Bodies that the desktop does not take. */
  readonly failingBodies = new Set<string>();
  /** While true, the desktop's answers wait until `answerHeld` is called. */
  holdAnswers = false;
  private heldAnswers: (() => void)[] = [];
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

  async showNotification(n: string | { title: string; body?: string }): Promise<void> {
    const notification = typeof n === 'string' ? { title: n } : n;
    if (this.holdAnswers) await new Promise<void>((answer) => this.heldAnswers.push(answer));
    if (notification.body !== undefined && this.failingBodies.has(notification.body)) throw new Error('not shown');
    this.shown.push(notification);
  }

  /** Lets the held answers come, each as the desktop decides by `failingBodies` then. */
  answerHeld(): void {
    this.holdAnswers = false;
    for (const answer of this.heldAnswers.splice(0)) answer();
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

function task(id: string | number, title: unknown, dueInMinutes?: number): Task {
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
    // Not a text: no due date, in a fresh object at every answer, so an unchanged list starts no pass.
    ['no due date, written as another type', [seven, { ...b, due_date: {} }, { ...c, due_date: 5 }], true],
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
    // The pass's bookkeeping in one write.
    expect(host.savedFiles).toHaveLength(1);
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

  test.each<[string, unknown]>([
    ['empty', ''],
    ['blank', '  '],
    ['absent', undefined],
    ['numeric', 12],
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

  test('a notification the desktop does not take stays owed: its task stays new, and the same list tries again', async () => {
    const { host, notifications, watcher } = setup({ knownTaskIds: [101] });
    notifications.failingBodies.add('Book flights');
    watcher.observe([first, third, dueSoon], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['New task: Call the bank', 'Task due soon: Call the bank']);
    expect(host.values.get('notifiedTaskIds')).toEqual(['102:new', '102:due']);
    expect(host.values.get('knownTaskIds')).toEqual([101, 102]);

    notifications.failingBodies.clear();
    watcher.observe([first, third, dueSoon], true);
    await settle();
    expect(shownTexts(notifications).slice(2)).toEqual(['New task: Book flights']);
    expect(host.values.get('knownTaskIds')).toEqual([101, 't3', 102]);
    // Nothing owed any more: the same list costs nothing.
    const calls = host.calls.length;
    watcher.observe([first, third, dueSoon], true);
    await settle();
    expect(host.calls).toHaveLength(calls);
  });

  test('the pass ends silently when the store cannot be opened; the page opens it once only', async () => {
    const { host, notifications, watcher } = setup({ knownTaskIds: [101] });
    host.failures.set('store.load', 'no application data folder');
    watcher.observe([first, third], true);
    await settle();
    host.failures.clear();
    watcher.observe([first, third], true);
    await settle();
    expect(host.operations()).toEqual(['store.load']);
    expect(notifications.shown).toEqual([]);
  });

  test.each([
    ['the known ids cannot be read', 'store.get:knownTaskIds', ['store.load', 'store.get', 'store.get']],
    ['the bookkeeping cannot be saved', 'store.save', ['store.load', 'store.get', 'store.get', 'store.set', 'store.set', 'store.save']],
  ])('the pass ends silently when %s, and the same list tries again at the next look', async (_name, failing, operations) => {
    const { host, notifications, watcher } = setup({ knownTaskIds: [101] });
    host.failures.set(failing, 'settings unavailable');
    watcher.observe([first, third], true);
    await settle();
    expect(host.operations()).toEqual(operations);
    const shownBefore = notifications.shown.length;

    host.failures.clear();
    watcher.observe([first, third], true);
    await settle();
    // "Book flights" shown once in all: a pass whose record failed remembers what the desktop took.
    expect(shownTexts(notifications)).toEqual(['New task: Book flights']);
    expect(shownBefore).toBe(failing === 'store.save' ? 1 : 0);
    expect(host.values.get('notifiedTaskIds')).toEqual(['t3:new']);
    expect(host.values.get('knownTaskIds')).toEqual([101, 't3']);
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

  test('permission refused: the same list tries again at the next look, and shows once permitted', async () => {
    const { host, notifications, watcher } = setup({ knownTaskIds: [101] });
    notifications.permitted = false;
    watcher.observe([first, third], true);
    await settle();
    watcher.observe([first, third], true);
    await settle();
    expect(notifications.permissionChecks).toBe(2);
    expect(host.calls).toEqual([]);

    notifications.permitted = true;
    watcher.observe([first, third], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['New task: Book flights']);
    expect(host.values.get('knownTaskIds')).toEqual([101, 't3']);
  });

  test('answers that come late hold the pass, not the page: the alerts wait for the desktop', async () => {
    const { host, notifications, watcher } = setup({ knownTaskIds: [101] });
    notifications.holdAnswers = true;
    watcher.observe([first, third, dueSoon], true);
    await settle();
    // Handed over, not yet taken: nothing recorded.
    expect(host.savedFiles).toEqual([]);
    notifications.failingBodies.add('Call the bank');
    notifications.answerHeld();
    await settle();
    expect(shownTexts(notifications)).toEqual(['New task: Book flights']);
    expect(host.values.get('notifiedTaskIds')).toEqual(['t3:new']);
    expect(host.values.get('knownTaskIds')).toEqual([101, 't3']);
    expect(host.savedFiles).toHaveLength(1);
  });

  test('a clock set back after a pass counts as a change: the task due at 15:00 is announced at 14:00', async () => {
    const { clock, notifications, watcher } = setup();
    // The list at 13:00, with a task due at 15:00.
    const meeting = task(5, 'Team meeting', 120);
    // A resume with a wrong clock: 16:00, the task long overdue.
    clock.now = START + 180 * MINUTE;
    watcher.observe([meeting, first], true);
    await settle();
    // The clock corrected to 13:05: the same list starts a pass, which finds nothing due yet.
    clock.now = START + 5 * MINUTE;
    watcher.observe([meeting, first], true);
    await settle();
    expect(notifications.permissionChecks).toBe(2);
    expect(notifications.shown).toEqual([]);
    clock.now = START + 60 * MINUTE;
    watcher.observe([meeting, first], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['Task due soon: Team meeting']);
  });

  test('a task that leaves a list of 5,000 and comes back is not new again, also after a restart', async () => {
    const { host, notifications, watcher } = setup();
    const many = Array.from({ length: 5000 }, (_, i) => task(i, `Task ${i}`));
    watcher.observe(many, true);
    await settle();
    // A new task is announced, its key later dropped from the shown keys by the bound on them.
    const comer = task('comer', 'Comer');
    watcher.observe([...many, comer], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['New task: Comer']);
    host.values.set('notifiedTaskIds', Array.from({ length: 500 }, (_, i) => `old${i}:new`));

    // It leaves, together with 499 others, and the page is loaded anew.
    watcher.observe(many.slice(499), true);
    await settle();
    const restarted = new AlertWatcher({ settings: createSettingsAccess(host), notifications, now: () => START });
    restarted.observe([...many, comer], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['New task: Comer']);
    expect(host.values.get('knownTaskIds')).toHaveLength(5001);
  });

  test('the ids that left the list are kept up to the bound, the latest to leave first', async () => {
    const { host, watcher } = setup({ knownTaskIds: Array.from({ length: 600 }, (_, i) => `gone${i}`) });
    watcher.observe([first, third], true);
    await settle();
    const known = host.values.get('knownTaskIds') as unknown[];
    expect(known.slice(0, 3)).toEqual([101, 't3', 'gone0']);
    expect(known).toHaveLength(2 + 500);
    expect(known.at(-1)).toBe('gone499');
  });

  test('after an hour-long stall, the pass that waited covers the newest list alone', async () => {
    const { clock, host, notifications, watcher } = setup({ knownTaskIds: [101] });
    notifications.holdPermission = true;
    watcher.observe([first], true);
    await settle();
    // A task comes and goes every minute while the permission answer is held.
    for (let minute = 1; minute <= 60; minute += 1) {
      clock.now += MINUTE;
      const passing = task(`m${minute}`, `Minute ${minute}`);
      watcher.observe(minute % 2 === 1 ? [first, passing] : [first], true);
      await settle();
    }
    watcher.observe([first, third], true);
    notifications.releasePermission();
    await settle();
    expect(notifications.permissionChecks).toBe(2);
    expect(shownTexts(notifications)).toEqual(['New task: Book flights']);
    // The first pass changed nothing and wrote nothing; the second wrote once.
    expect(host.savedFiles).toHaveLength(1);
  });

  test('an hour edge on an unchanged list with nothing to show writes nothing', async () => {
    const { clock, host, notifications, watcher } = setup();
    const later = task(5, 'Team meeting', 90);
    watcher.observe([first, later], true);
    await settle();
    expect(host.savedFiles).toHaveLength(1);
    // The meeting comes within the hour: one alert, one write.
    clock.now += 30 * MINUTE;
    watcher.observe([first, later], true);
    await settle();
    expect(shownTexts(notifications)).toEqual(['Task due soon: Team meeting']);
    expect(host.savedFiles).toHaveLength(2);
    // A clock set back starts a pass that changes nothing: nothing written.
    clock.now -= 10 * MINUTE;
    watcher.observe([first, later], true);
    await settle();
    expect(notifications.permissionChecks).toBe(3);
    expect(host.savedFiles).toHaveLength(2);
    expect(host.operations().filter((name) => name === 'store.set')).toHaveLength(2);
  });
});
