import { createNotificationAccess } from './notifications';
import { FakeStoreHost } from './settings/fakeStoreHost';

/**
 * A stand-in for the host's facade: the permission word and its change at each request, and the outcome of
 * each notification ("show" unless the test names another), told after the constructor has returned.
 */
function fakeFacade(permission: NotificationPermission, requestAnswer = 'granted', outcome: 'show' | 'error' = 'show') {
  const constructed: { title: string; options: unknown }[] = [];
  const requests: string[] = [];
  class FakeNotification extends EventTarget {
    static permission = permission;
    static async requestPermission(): Promise<string> {
      requests.push(requestAnswer);
      const word = requestAnswer.startsWith('prompt') ? 'default' : requestAnswer;
      FakeNotification.permission = word as NotificationPermission;
      return requestAnswer;
    }
    constructor(title: string, options?: NotificationOptions) {
      super();
      constructed.push({ title, options });
      queueMicrotask(() => this.dispatchEvent(new Event(outcome)));
    }
  }
  return { N: FakeNotification as unknown as typeof Notification, constructed, requests };
}

describe('isNotificationPermitted', () => {
  test.each([
    ['granted', true],
    ['denied', false],
  ] as const)('reads "%s" from the facade without asking the host', async (word, permitted) => {
    const host = new FakeStoreHost();
    const access = createNotificationAccess(fakeFacade(word).N, host);
    expect(await access.isNotificationPermitted()).toBe(permitted);
    expect(host.calls).toEqual([]);
  });

  test.each([
    [true, true],
    [false, false],
    [null, false],
  ])('asks the host while the word is "default" (host answers %s)', async (answer, permitted) => {
    const host = new FakeStoreHost();
    host.permissionGranted = answer;
    const access = createNotificationAccess(fakeFacade('default').N, host);
    expect(await access.isNotificationPermitted()).toBe(permitted);
    expect(host.operations()).toEqual(['notification.is_permission_granted']);
  });
});

describe('ensureNotificationPermission', () => {
  test('after the initial check: one request, then no more host traffic', async () => {
    const facade = fakeFacade('denied');
    const access = createNotificationAccess(facade.N, new FakeStoreHost());
    expect(await access.ensureNotificationPermission()).toBe(true);
    expect(await access.ensureNotificationPermission()).toBe(true);
    expect(facade.requests).toHaveLength(1);
  });

  test.each(['denied', 'prompt', 'prompt-with-rationale', 'default'])('a request answered "%s" is a refusal', async (word) => {
    const facade = fakeFacade('denied', word);
    const access = createNotificationAccess(facade.N, new FakeStoreHost());
    expect(await access.ensureNotificationPermission()).toBe(false);
  });

  test('requestNotificationPermission answers the word as the facade gives it', async () => {
    const access = createNotificationAccess(fakeFacade('denied', 'prompt').N, new FakeStoreHost());
    expect(await access.requestNotificationPermission()).toBe('prompt');
  });
});

describe('showNotification', () => {
  test('a text is the title alone; a record is passed as the options', async () => {
    const facade = fakeFacade('granted');
    const access = createNotificationAccess(facade.N, new FakeStoreHost());
    const record = { title: 'New task', body: 'Call <Ana> & Bo' };
    await access.showNotification('Just a title');
    await access.showNotification(record);
    expect(facade.constructed).toEqual([
      { title: 'Just a title', options: undefined },
      { title: 'New task', options: record },
    ]);
    expect(facade.constructed[1].options).toBe(record);
  });

  test('answers only once the desktop has taken it: "show" resolves, "error" rejects', async () => {
    const taken = createNotificationAccess(fakeFacade('granted', 'granted', 'show').N, new FakeStoreHost());
    await expect(taken.showNotification('x')).resolves.toBeUndefined();
    const refused = createNotificationAccess(fakeFacade('granted', 'granted', 'error').N, new FakeStoreHost());
    await expect(refused.showNotification('x')).rejects.toThrow('The desktop did not take the notification');
  });
});

describe('without a facade', () => {
  afterEach(() => vi.unstubAllGlobals());

  test('notifications are never permitted and cannot be shown', async () => {
    vi.stubGlobal('Notification', undefined);
    const host = new FakeStoreHost();
    const access = createNotificationAccess(undefined, host);
    expect(await access.ensureNotificationPermission()).toBe(false);
    await expect(access.showNotification('x')).rejects.toThrow('Notifications are not available');
    expect(host.calls).toEqual([]);
  });
});
