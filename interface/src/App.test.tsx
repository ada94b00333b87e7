import { App } from './App';
import type { AppDeps } from './appDeps';
import type { NotificationAccess } from './notifications';
import type { ConnectionResult, Task, TaskFetchResult } from './service/task';
import type { Settings, SettingsAccess } from './settings/settingsAccess';
import { POLL_INTERVAL_MS } from './tasks/poller';
import { deferred, settle, type Deferred } from './testing/deferred';
import { FakeClock } from './testing/fakeClock';
import { FakeHost } from './testing/fakeHost';
import { buttonByText, click, flush, mount, run } from './testing/render';

function task(id: number): Task {
  return { id, title: `Task ${id}`, status: 'open' };
}

/** The controller with fakes whose answers the test gives: settings, token checks, fetches and alerts. */
async function setup(stored: Partial<Settings> | Error = {}) {
  const host = new FakeHost();
  host.on('window.is_always_on_top', async () => false);
  const clock = new FakeClock();
  const checks: Deferred<ConnectionResult>[] = [];
  const fetches: Deferred<TaskFetchResult>[] = [];
  const settings: SettingsAccess = {
    openSettingsStore: async () => 1,
    readSettings: vi.fn(async () => {
      if (stored instanceof Error) throw stored;
      return { apiBaseUrl: 'https://tasks.example', extensionToken: '', ...stored };
    }),
    saveSettings: vi.fn(async () => {}),
    readNotifiedKeys: async () => new Set<string>(),
    addNotifiedKeys: async () => {},
    readKnownTaskIds: async () => new Set<string | number>(),
    replaceKnownTaskIds: async () => {},
  };
  const notifications: NotificationAccess = {
    isNotificationPermitted: async () => false,
    requestNotificationPermission: async () => 'denied',
    showNotification: () => {},
    // Each alert pass starts by asking for permission: the count of these calls is the count of passes.
    ensureNotificationPermission: vi.fn(async () => false),
  };
  const deps: AppDeps = {
    host,
    settings,
    checkToken: vi.fn(() => {
      const check = deferred<ConnectionResult>();
      checks.push(check);
      return check.promise;
    }),
    fetchActiveTasks: vi.fn(() => {
      const fetch = deferred<TaskFetchResult>();
      fetches.push(fetch);
      return fetch.promise;
    }),
    notifications,
    clock,
  };
  const container = await mount(<App deps={deps} />);
  await flush();
  const shell = container.querySelector('.app-shell')!;
  return {
    deps,
    host,
    clock,
    checks,
    fetches,
    container,
    shell,
    screen: () => shell.firstElementChild?.className,
    passes: () => (notifications.ensureNotificationPermission as ReturnType<typeof vi.fn>).mock.calls.length,
    answerCheck: (result: ConnectionResult) => run(() => checks.at(-1)!.resolve(result)),
    answerFetch: (result: TaskFetchResult) => run(() => fetches.at(-1)!.resolve(result)),
  };
}

describe('App', () => {
  it('goes to the settings screen without a request when there is no token', async () => {
    for (const extensionToken of ['', ' \t\n\u00a0']) {
      const { screen, deps, shell } = await setup({ extensionToken });
      expect(screen()).toBe('settings');
      expect(shell.children).toHaveLength(1);
      expect(deps.checkToken).not.toHaveBeenCalled();
      expect(deps.fetchActiveTasks).not.toHaveBeenCalled();
    }
  });

  it('shows the loading screen while the stored token is checked, then the board', async () => {
    const { screen, shell, deps, answerCheck, host } = await setup({ extensionToken: ' tok ' });
    expect(shell.innerHTML).toBe('<div class="loading-state" role="status">Starting Nuvra OS Tasks\u2026</div>');
    expect(deps.checkToken).toHaveBeenCalledWith('https://tasks.example', ' tok ');

    const fetchTasks = vi.mocked(deps.fetchActiveTasks);
    const fetchTasksNow = fetchTasks.getMockImplementation()!;
    let screenWhenFetched: string | undefined;
    fetchTasks.mockImplementationOnce((base, token) => {
      screenWhenFetched = screen();
      return fetchTasksNow(base, token);
    });
    await answerCheck({ ok: true });
    expect(screen()).toBe('sticky-tasks');
    // The first listing goes out before the board is drawn, with the record the check used, read once.
    expect(screenWhenFetched).toBe('loading-state');
    expect(fetchTasks.mock.calls).toEqual([['https://tasks.example', ' tok ']]);
    expect(deps.settings.readSettings).toHaveBeenCalledTimes(1);
    expect(shell.querySelector('.task-count')!.textContent).toBe('Loading\u2026');
    expect(host.calls.map((c) => c.name)).toContain('window.is_always_on_top');
  });

  it('at start-up gives the focus to the first screen, the board once its count is known', async () => {
    const focused: EventTarget[] = [];
    const record = (event: FocusEvent) => focused.push(event.target!);
    document.addEventListener('focusin', record);
    try {
      const first = await setup({ extensionToken: '' });
      // Its landmark, not the URL field: a screen reader says nothing of a field the page moves the focus to.
      expect(focused).toEqual([first.shell.querySelector('.settings')]);
    } finally {
      document.removeEventListener('focusin', record);
    }

    const { shell, answerCheck, answerFetch } = await setup({ extensionToken: 'tok' });
    const board = () => shell.querySelector<HTMLElement>('.toolbar [role=region]');
    await answerCheck({ ok: true });
    const waiting = board();
    expect(waiting!.getAttribute('aria-label')).toBe('Nuvra OS, Loading\u2026');
    expect(document.activeElement).not.toBe(waiting);
    await answerFetch({ tasks: [task(1), task(2), task(3)] });
    // A new element, named with the count from the first: Orca keeps the first name it learns of an element.
    expect(board()).not.toBe(waiting);
    expect(document.activeElement).toBe(board());
    expect(board()!.getAttribute('aria-label')).toBe('Nuvra OS, 3 active tasks');
  });

  it.each([
    [{ ok: false, error: 'Invalid token' }],
    [{ ok: false, error: 'Cannot reach Nuvra OS \u2014 check your API URL and connection' }],
  ])('opens the settings screen without a banner when the check answers %j', async (result) => {
    const { screen, shell, answerCheck, fetches } = await setup({ extensionToken: 'tok' });
    await answerCheck(result);
    expect(screen()).toBe('settings');
    expect(shell.querySelector('.status-banner')).toBeNull();
    expect(fetches).toHaveLength(0);
  });

  it('stays on the loading screen when the settings cannot be read', async () => {
    const { screen, deps } = await setup(new Error('store.load failed'));
    expect(screen()).toBe('loading-state');
    expect(deps.checkToken).not.toHaveBeenCalled();
  });

  it('switches between board and settings, keeping the list and polling only while the board shows', async () => {
    const { screen, shell, clock, host, fetches, answerCheck, answerFetch } = await setup({ extensionToken: 'tok' });
    await answerCheck({ ok: true });
    await answerFetch({ tasks: [task(1), task(2)] });
    // The count changed: one more refresh at once.
    expect(fetches).toHaveLength(2);
    await answerFetch({ tasks: [task(1), task(2)] });
    expect(shell.querySelectorAll('.task-card')).toHaveLength(2);

    await click(buttonByText(shell, '\u2699'));
    expect(screen()).toBe('settings');
    // The focus goes to the new screen's landmark, named for it, not to the document's body.
    expect(document.activeElement).toBe(shell.querySelector('.settings[role=form][aria-label=Settings]'));
    expect(shell.querySelector('.status-banner')).toBeNull();
    expect(buttonByText(shell, 'Save & Connect')).toBeTruthy();
    await run(() => {
      clock.advance(POLL_INTERVAL_MS * 2);
      host.emit('focus');
    });
    expect(fetches).toHaveLength(2);

    // A successful test leads back; the old list shows at once while a fresh fetch runs.
    await click(buttonByText(shell, 'Test'));
    await answerCheck({ ok: true });
    expect(screen()).toBe('sticky-tasks');
    // The list from before gives the count at once.
    expect(document.activeElement).toBe(shell.querySelector('.toolbar [role=region]'));
    expect(shell.querySelectorAll('.task-card')).toHaveLength(2);
    expect(shell.querySelector('.task-count')!.textContent).toBe('2 active tasks');
    expect(fetches).toHaveLength(3);

    await run(() => host.emit('focus'));
    await answerFetch({ tasks: [task(1), task(2)] });
    await run(() => host.emit('focus'));
    expect(fetches).toHaveLength(4);
  });

  it('draws the settings screen\'s success and the board in one update', async () => {
    const { shell, checks } = await setup();
    const added: string[] = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) if (node instanceof Element) added.push(node.className);
      }
    });
    observer.observe(shell, { subtree: true, childList: true, characterData: true });
    await click(buttonByText(shell, 'Test'));
    // Outside act, so that the page's own scheduling of redraws is what the observer sees.
    checks.at(-1)!.resolve({ ok: true });
    await settle();
    observer.disconnect();
    expect(added).toContain('sticky-tasks');
    expect(added).not.toContain('status-banner connected');
  });

  it('leads from the error banner to the settings', async () => {
    const { screen, shell, answerCheck, answerFetch } = await setup({ extensionToken: 'tok' });
    await answerCheck({ ok: true });
    await answerFetch({ tasks: [], error: 'Extension token not configured' });
    expect(shell.querySelector('.status-banner.error')!.firstChild!.textContent).toBe('Extension token not configured');
    await click(buttonByText(shell, 'Check settings'));
    expect(screen()).toBe('settings');
  });

  it('runs alert passes only while the board shows, catching up on return', async () => {
    const { shell, passes, answerCheck, answerFetch, fetches } = await setup({ extensionToken: 'tok' });
    await answerCheck({ ok: true });
    await answerFetch({ tasks: [task(1)] });
    expect(passes()).toBe(1);
    await answerFetch({ tasks: [task(1)] });
    expect(passes()).toBe(1);

    // A refresh that ends after the board was left changes the list while no pass may run.
    await run(() => buttonByText(shell, '\u21BB').click());
    expect(fetches).toHaveLength(3);
    await click(buttonByText(shell, '\u2699'));
    await answerFetch({ tasks: [task(1), task(2)] });
    expect(passes()).toBe(1);

    await click(buttonByText(shell, 'Test'));
    await answerCheck({ ok: true });
    expect(passes()).toBe(2);
  });
});
