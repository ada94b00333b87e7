import { App, LEAVING_SCREEN_MS, startUpCheck } from './App';
import type { AppDeps } from './appDeps';
import type { NotificationAccess } from './notifications';
import type { ConnectionResult, Task, TaskFetchResult } from './service/task';
import type { Settings, SettingsAccess } from './settings/settingsAccess';
import { POLL_INTERVAL_MS } from './tasks/poller';
import { deferred, settle, type Deferred } from './testing/deferred';
import { FakeClock } from './testing/fakeClock';
import { FakeHost } from './testing/fakeHost';
import { buttonByText, click, flush, mount, run, type } from './testing/render';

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
    readSettingsAhead: () => undefined,
    saveSettings: vi.fn(async () => {}),
    readNotifiedKeys: async () => [],
    readKnownTaskIds: async () => [],
    saveBookkeeping: async () => {},
  };
  const notifications: NotificationAccess = {
    isNotificationPermitted: async () => false,
    requestNotificationPermission: async () => 'denied',
    showNotification: async () => {},
    // Each alert pass starts by asking for permission: the count of these calls is the count of passes.
    ensureNotificationPermission: vi.fn(async () => true),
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
  const container = await mount(<App deps={deps} startUp={startUpCheck(deps)} />);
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
    screen: () => shell.lastElementChild?.className,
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

  it('sends the token check at once with the settings read ahead, and keeps the rules either way', async () => {
    const record = (extensionToken: string) => ({ apiBaseUrl: 'https://tasks.example', extensionToken });
    const readAhead = (extensionToken: string) => ({
      readSettings: vi.fn(() => Promise.reject('read twice')),
      readSettingsAhead: () => record(extensionToken),
    });
    const readLater = (extensionToken: string) => ({
      readSettings: async () => record(extensionToken),
      readSettingsAhead: () => undefined,
    });
    const checkToken = vi.fn(async (): Promise<ConnectionResult> => ({ ok: false, error: 'Invalid token' }));

    const ahead = readAhead('tok');
    const rejected = startUpCheck({ settings: ahead, checkToken });
    // Sent before anything waits: no controller is drawn, and no answer has been waited for.
    expect(checkToken).toHaveBeenCalledWith('https://tasks.example', 'tok');
    await expect(rejected).resolves.toEqual({ screen: 'settings', settings: record('tok') });
    expect(ahead.readSettings).not.toHaveBeenCalled();

    for (const settings of [readAhead(' \t'), readLater(' \t')]) {
      checkToken.mockClear();
      await expect(startUpCheck({ settings, checkToken })).resolves.toMatchObject({ screen: 'settings' });
      expect(checkToken).not.toHaveBeenCalled();
    }

    checkToken.mockResolvedValue({ ok: true });
    const later = startUpCheck({ settings: readLater('tok'), checkToken });
    expect(checkToken).toHaveBeenCalledTimes(0);
    await expect(later).resolves.toEqual({ screen: 'tasks', settings: record('tok') });
    expect(checkToken).toHaveBeenCalledWith('https://tasks.example', 'tok');

    const failing = { readSettings: () => Promise.reject('no application data folder'), readSettingsAhead: () => undefined };
    await expect(startUpCheck({ settings: failing, checkToken })).resolves.toBeNull();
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

  it('says on the settings screen why the settings cannot be read, never staying on the loading screen', async () => {
    const { screen, shell, deps } = await setup(new Error('store.load failed'));
    expect(screen()).toBe('settings');
    expect(shell.querySelector('.status-banner')?.textContent).toBe('store.load failed');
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

  it('keeps the replaced screen, out of sight, until a moment after the new landmark has the focus', async () => {
    const { screen, shell, clock, answerCheck, answerFetch } = await setup({ extensionToken: 'tok' });
    await answerCheck({ ok: true });
    await answerFetch({ tasks: [task(1)] });
    const gear = buttonByText(shell, '\u2699');
    gear.focus();
    await click(gear);
    // The control that had the focus is still in the document when the landmark takes the focus from it.
    expect(document.activeElement).toBe(shell.querySelector('.settings'));
    expect(gear.isConnected).toBe(true);
    expect(shell.className).toBe('app-shell switching');
    expect(shell.firstElementChild?.className).toBe('sticky-tasks');
    // Out of reach of the keyboard and the pointer.
    expect(shell.firstElementChild?.hasAttribute('inert')).toBe(true);
    expect(screen()).toBe('settings');

    // A switch back within that moment replaces the replaced screen: the board comes anew.
    const test = buttonByText(shell, 'Test');
    test.focus();
    await click(test);
    await answerCheck({ ok: true });
    expect(gear.isConnected).toBe(false);
    expect(test.isConnected).toBe(true);
    expect(document.activeElement).toBe(shell.querySelector('.sticky-tasks [role=region]'));
    expect(shell.querySelectorAll('.sticky-tasks')).toHaveLength(1);

    await run(() => clock.advance(LEAVING_SCREEN_MS));
    expect(test.isConnected).toBe(false);
    expect(shell.className).toBe('app-shell');
    expect(shell.children).toHaveLength(1);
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

  it('a late successful test of a settings screen since replaced leaves the new one and its typing alone', async () => {
    const { shell, checks, screen } = await setup();
    await click(buttonByText(shell, 'Test'));
    await click(buttonByText(shell, 'Test'));
    await run(() => checks[1].resolve({ ok: true }));
    expect(screen()).toBe('sticky-tasks');
    await click(buttonByText(shell, '\u2699'));
    await type(shell.querySelector('input[type=password]'), 'new token');

    await run(() => checks[0].resolve({ ok: true }));
    expect(screen()).toBe('settings');
    expect(shell.querySelector<HTMLInputElement>('input[type=password]')!.value).toBe('new token');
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

  it('starts the alert pass on a list once the board shows its cards', async () => {
    const { shell, deps, answerCheck, answerFetch } = await setup({ extensionToken: 'tok' });
    const cardsAtPass: number[] = [];
    (deps.notifications.ensureNotificationPermission as ReturnType<typeof vi.fn>).mockImplementation(async () => {
      cardsAtPass.push(shell.querySelectorAll('.task-card').length);
      return true;
    });
    await answerCheck({ ok: true });
    await answerFetch({ tasks: [task(1), task(2)] });
    expect(cardsAtPass).toEqual([2]);
  });
});
