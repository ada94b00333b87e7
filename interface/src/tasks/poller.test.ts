import type { Task, TaskFetchResult } from '../service/task';
import type { Settings } from '../settings/settingsAccess';
import { deferred, settle, type Deferred } from '../testing/deferred';
import { FakeClock } from '../testing/fakeClock';
import { FakeHost } from '../testing/fakeHost';
import { fetchActiveTasks, REQUEST_TIMEOUT_MS } from '../service/taskService';
import { POLL_INTERVAL_MS, TaskPoller } from './poller';

const SETTINGS: Settings = { apiBaseUrl: 'https://tasks.example', extensionToken: 'token-1' };

function tasks(count: number): Task[] {
  return Array.from({ length: count }, (_, i) => ({ id: i + 1, title: `Task ${i + 1}`, status: 'open' }));
}

/** A poller whose every fetch waits until the test answers it. */
function setup() {
  const clock = new FakeClock();
  const host = new FakeHost();
  const fetches: { base: string; token: string; answer: Deferred<TaskFetchResult>; startedAt: number }[] = [];
  const settings: Settings = { ...SETTINGS };
  let readSettings = (): Promise<Settings> => Promise.resolve({ ...settings });
  const poller = new TaskPoller({
    readSettings: () => readSettings(),
    fetchActiveTasks: (base, token) => {
      const answer = deferred<TaskFetchResult>();
      fetches.push({ base, token, answer, startedAt: clock.now() });
      return answer.promise;
    },
    host,
    clock,
  });
  let redraws = 0;
  poller.subscribe(() => redraws++);

  /** Answers the latest fetch and lets the poller apply it. */
  async function answer(result: TaskFetchResult) {
    fetches[fetches.length - 1].answer.resolve(result);
    await settle();
  }

  return {
    clock,
    host,
    poller,
    fetches,
    settings,
    answer,
    redraws: () => redraws,
    failSettingsRead: () => {
      readSettings = () => Promise.reject('store.get failed');
    },
  };
}

describe('TaskPoller', () => {
  it('starts with nothing and clears loading when first disabled', () => {
    const { poller, fetches } = setup();
    expect(poller.tasks).toEqual([]);
    expect(poller.error).toBeNull();
    expect(poller.lastUpdated).toBeNull();
    poller.setEnabled(false);
    expect(poller.loading).toBe(false);
    expect(fetches).toHaveLength(0);
  });

  it('refreshes at once when enabled, with loading only while the list is empty', async () => {
    const { poller, fetches, answer, clock } = setup();
    poller.setEnabled(false);
    poller.setEnabled(true);
    await settle();
    expect(fetches).toHaveLength(1);
    expect(fetches[0]).toMatchObject({ base: SETTINGS.apiBaseUrl, token: SETTINGS.extensionToken });
    expect(poller.loading).toBe(true);

    clock.advance(1234);
    await answer({ tasks: tasks(2) });
    expect(poller.tasks).toHaveLength(2);
    expect(poller.loading).toBe(false);
    expect(poller.error).toBeNull();
    expect(poller.lastUpdated?.getTime()).toBe(clock.now());

    // The count changed from 0 to 2, so the schedule restarted with a refresh that keeps the cards.
    expect(fetches).toHaveLength(2);
    expect(poller.loading).toBe(false);
  });

  it('refreshes on the timer, on window focus and on request, dropping triggers while one is outstanding', async () => {
    const { poller, fetches, answer, clock, host } = setup();
    poller.setEnabled(true);
    await settle();
    await answer({ tasks: [] });
    expect(fetches).toHaveLength(1);

    clock.advance(POLL_INTERVAL_MS - 1);
    await settle();
    expect(fetches).toHaveLength(1);
    clock.advance(1);
    await settle();
    expect(fetches).toHaveLength(2);

    // Outstanding: the button, focus and the timer are all dropped, and nothing is queued for later.
    poller.refresh();
    host.emit('focus');
    clock.advance(POLL_INTERVAL_MS);
    await settle();
    expect(fetches).toHaveLength(2);
    await answer({ tasks: [] });
    await settle();
    expect(fetches).toHaveLength(2);

    host.emit('focus');
    await settle();
    expect(fetches).toHaveLength(3);
    await answer({ tasks: [] });

    poller.refresh();
    await settle();
    expect(fetches).toHaveLength(4);
  });

  it('restarts the timer when the number of tasks changes, not when only the content does', async () => {
    const { poller, fetches, answer, clock } = setup();
    poller.setEnabled(true);
    await settle();
    await answer({ tasks: tasks(3) });
    // 0 -> 3: a second refresh follows at once.
    expect(fetches).toHaveLength(2);
    await answer({ tasks: tasks(3) });

    clock.advance(POLL_INTERVAL_MS);
    await settle();
    expect(fetches).toHaveLength(3);

    clock.advance(10_000);
    await answer({ tasks: tasks(4) });
    expect(fetches).toHaveLength(4);
    const restartedAt = fetches[3].startedAt;
    await answer({ tasks: tasks(4).reverse() });

    // The next tick comes one period after the restart, not after the original start.
    clock.advance(POLL_INTERVAL_MS - 10_000);
    await settle();
    expect(fetches).toHaveLength(4);
    clock.advance(restartedAt + POLL_INTERVAL_MS - clock.now());
    await settle();
    expect(fetches).toHaveLength(5);
  });

  it('asks a service whose answers alternate twice a minute, not back to back', async () => {
    const clock = new FakeClock();
    const host = new FakeHost();
    let requests = 0;
    // Two servers behind a balancer, one of them failing: the count goes 3, 0, 3, 0, … and each answer comes
    // in the next task of the event loop.
    const fetchActiveTasks = (): Promise<TaskFetchResult> => {
      const answer = requests++ % 2 === 0 ? { tasks: tasks(3) } : { tasks: [], error: 'Request failed (503)' };
      return new Promise((resolve) => setTimeout(() => resolve(answer), 0));
    };
    const poller = new TaskPoller({ readSettings: async () => SETTINGS, fetchActiveTasks, host, clock });
    // Time for many more answers than the poller should ask for.
    const settleAll = async () => {
      for (let turn = 0; turn < 20; turn++) await settle();
    };

    poller.setEnabled(true);
    await settleAll();
    // The first change of count refreshes at once; the change that refresh makes waits for the timer.
    expect(requests).toBe(2);
    for (let minute = 1; minute <= 5; minute++) {
      clock.advance(POLL_INTERVAL_MS);
      await settleAll();
      expect(requests).toBe(2 + 2 * minute);
    }
    // Focus and the button still refresh, each with at most one follow-up.
    host.emit('focus');
    await settleAll();
    expect(requests).toBe(14);
    poller.refresh();
    await settleAll();
    expect(requests).toBe(16);
  });

  it('empties the list on a failure after a success, keeps the last update time and refreshes once more', async () => {
    const { poller, fetches, answer, clock } = setup();
    poller.setEnabled(true);
    await settle();
    await answer({ tasks: tasks(2) });
    await answer({ tasks: tasks(2) });
    const updated = poller.lastUpdated;
    expect(updated).not.toBeNull();

    clock.advance(POLL_INTERVAL_MS);
    await settle();
    await answer({ tasks: [], error: 'Request failed (503)' });
    expect(poller.tasks).toEqual([]);
    expect(poller.error).toBe('Request failed (503)');
    expect(poller.lastUpdated).toBe(updated);
    expect(fetches).toHaveLength(4);
    // That refresh began with an empty list.
    expect(poller.loading).toBe(true);

    await answer({ tasks: [], error: 'Request failed (503)' });
    expect(poller.loading).toBe(false);
    // A failure on an empty list changes no count: nothing more until the timer.
    await settle();
    expect(fetches).toHaveLength(4);
  });

  it('counts an empty error text as success', async () => {
    const { poller, answer, clock } = setup();
    poller.setEnabled(true);
    await settle();
    await answer({ tasks: [], error: '' });
    expect(poller.error).toBeNull();
    expect(poller.lastUpdated?.getTime()).toBe(clock.now());
  });

  it('leaves the list alone when the settings cannot be read', async () => {
    const { poller, fetches, answer, failSettingsRead } = setup();
    poller.setEnabled(true);
    await settle();
    await answer({ tasks: tasks(1) });
    await answer({ tasks: tasks(1) });
    const before = poller.tasks;

    failSettingsRead();
    poller.refresh();
    await settle();
    expect(fetches).toHaveLength(2);
    expect(poller.tasks).toBe(before);
    expect(poller.error).toBeNull();
    // The outstanding mark was cleared: the next request goes ahead.
    poller.refresh();
    await settle();
    expect(poller.loading).toBe(false);
  });

  it('applies a refresh that ends while disabled and drops the re-enable refresh while it is outstanding', async () => {
    const { poller, fetches, answer, clock, host } = setup();
    poller.setEnabled(true);
    await settle();
    expect(poller.loading).toBe(true);

    poller.setEnabled(false);
    expect(poller.loading).toBe(false);
    expect(clock.pendingTimers).toBe(0);
    expect(host.listenerCount('focus')).toBe(0);
    host.emit('focus');
    poller.refresh();

    poller.setEnabled(true);
    await settle();
    expect(fetches).toHaveLength(1);
    expect(poller.loading).toBe(false);

    await answer({ tasks: tasks(2) });
    expect(poller.tasks).toHaveLength(2);
    // The count changed while enabled: the schedule restarts.
    expect(fetches).toHaveLength(2);
  });

  it('starts nothing when a refresh that changes the count ends while disabled', async () => {
    const { poller, fetches, answer, clock, host } = setup();
    poller.setEnabled(true);
    await settle();
    poller.setEnabled(false);
    await answer({ tasks: tasks(3) });
    expect(poller.tasks).toHaveLength(3);
    expect(poller.lastUpdated).not.toBeNull();
    expect(fetches).toHaveLength(1);

    clock.advance(POLL_INTERVAL_MS * 3);
    host.emit('focus');
    await settle();
    expect(fetches).toHaveLength(1);

    // Back on the board: the kept list shows while the new refresh runs.
    poller.setEnabled(true);
    await settle();
    expect(fetches).toHaveLength(2);
    expect(poller.loading).toBe(false);
    expect(poller.tasks).toHaveLength(3);
  });

  it('uses the settings as they stand at each refresh', async () => {
    const { poller, fetches, settings, answer } = setup();
    poller.setEnabled(true);
    await settle();
    await answer({ tasks: [] });
    settings.extensionToken = 'token-2';
    poller.refresh();
    await settle();
    expect(fetches[1].token).toBe('token-2');
  });

  it('sends the first refresh at once with a record just read, and reads afresh from then on', async () => {
    const { poller, fetches, settings, answer } = setup();
    settings.extensionToken = 'token-2';
    poller.setEnabled(true, { apiBaseUrl: 'https://just.read', extensionToken: 'token-1' });
    // No wait for a read: the request is out before the caller goes on.
    expect(fetches.map(({ base, token }) => [base, token])).toEqual([['https://just.read', 'token-1']]);
    expect(poller.loading).toBe(true);
    await answer({ tasks: [] });
    poller.refresh();
    await settle();
    expect(fetches[1]).toMatchObject({ base: SETTINGS.apiBaseUrl, token: 'token-2' });
  });

  it('gives up a focus subscription that arrives after polling was disabled', async () => {
    const clock = new FakeClock();
    const host = new FakeHost();
    const pending = deferred<() => Promise<void>>();
    const unlisten = vi.fn(() => Promise.resolve());
    let handler: (() => void) | undefined;
    host.listen = (_event, h) => {
      handler = () => h(null);
      return pending.promise;
    };
    const fetchActiveTasks = vi.fn(() => Promise.resolve<TaskFetchResult>({ tasks: [] }));
    const poller = new TaskPoller({ readSettings: async () => SETTINGS, fetchActiveTasks, host, clock });

    poller.setEnabled(true);
    // The first refresh ends first, so a late focus event finds nothing outstanding that would drop it anyway.
    await settle();
    expect(fetchActiveTasks).toHaveBeenCalledTimes(1);
    poller.setEnabled(false);
    pending.resolve(unlisten);
    await settle();
    expect(unlisten).toHaveBeenCalledTimes(1);
    handler?.();
    await settle();
    expect(fetchActiveTasks).toHaveBeenCalledTimes(1);
  });

  it('notifies once for each change', async () => {
    const { poller, answer, redraws } = setup();
    poller.setEnabled(true);
    await settle();
    const before = redraws();
    await answer({ tasks: [] });
    expect(redraws() - before).toBe(1);
  });

  it('a service that never answers gives the time-out text, and the schedule goes on', async () => {
    const clock = new FakeClock();
    const host = new FakeHost();
    let requests = 0;
    const neverAnswers = (() => {
      requests += 1;
      return new Promise<Response>(() => {});
    }) as typeof fetch;
    const poller = new TaskPoller({
      readSettings: () => Promise.resolve(SETTINGS),
      fetchActiveTasks: (base, token) => fetchActiveTasks(base, token, { fetchFn: neverAnswers, timer: clock }),
      host,
      clock,
    });
    poller.setEnabled(true);
    await settle();
    clock.advance(REQUEST_TIMEOUT_MS);
    await settle();
    expect(poller.error).toBe('Nuvra OS did not answer within 30 seconds');
    expect(poller.loading).toBe(false);

    // Each trigger starts a request again: ↻, focus, then the timer.
    poller.refresh();
    await settle();
    expect(requests).toBe(2);
    clock.advance(REQUEST_TIMEOUT_MS);
    await settle();
    host.emit('focus');
    await settle();
    expect(requests).toBe(3);
    // The third request ends at 90 s; the timer's next tick, at 120 s, starts the fourth.
    clock.advance(REQUEST_TIMEOUT_MS);
    await settle();
    clock.advance(2 * POLL_INTERVAL_MS - 3 * REQUEST_TIMEOUT_MS - 1);
    await settle();
    expect(requests).toBe(3);
    clock.advance(1);
    await settle();
    expect(requests).toBe(4);
  });
});
