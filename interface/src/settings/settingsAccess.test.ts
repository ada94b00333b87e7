import {
  BOOKKEEPING_LIMIT,
  createSettingsAccess,
  DEFAULT_API_BASE_URL,
  mergeNotifiedKeys,
  type SettingsReadAhead,
  type StoredEntry,
} from './settingsAccess';
import { FakeStoreHost, STORE_HANDLE } from './fakeStoreHost';
import { settle } from '../testing/deferred';

function setup(initial: Record<string, unknown> = {}) {
  const host = new FakeStoreHost(initial);
  return { host, access: createSettingsAccess(host) };
}

/** The calls the host's start-up script makes, in its order, to the same store. */
function readAheadOn(host: FakeStoreHost): SettingsReadAhead {
  const opening = host.invoke<number>('store', 'load', {
    path: 'settings.json',
    options: { defaults: {}, autoSave: true },
  });
  const entry = (key: string) => (rid: number) => host.invoke<StoredEntry>('store', 'get', { rid, key });
  const apiBaseUrl = opening.then(entry('apiBaseUrl'));
  const extensionToken = opening.then(entry('extensionToken'));
  // As in the host's script: the answers as they come, and a failure is the page's to hear once it takes them.
  const answered: { rid?: number; apiBaseUrl?: StoredEntry; extensionToken?: StoredEntry } = {};
  opening.then((rid) => (answered.rid = rid), () => {});
  apiBaseUrl.then((entry) => (answered.apiBaseUrl = entry), () => {});
  extensionToken.then((entry) => (answered.extensionToken = entry), () => {});
  const answers = () => {
    const { rid, apiBaseUrl, extensionToken } = answered;
    return rid !== undefined && apiBaseUrl && extensionToken ? { rid, apiBaseUrl, extensionToken } : undefined;
  };
  return { opening, apiBaseUrl, extensionToken, answers };
}

describe('opening the store', () => {
  test('opens "settings.json" once per page life, with auto-save and empty defaults', async () => {
    const { host, access } = setup();
    await Promise.all([access.readSettings(), access.readNotifiedKeys()]);
    await access.saveSettings({});
    expect(host.calls.filter((call) => call.operation === 'load')).toEqual([
      { service: 'store', operation: 'load', args: { path: 'settings.json', options: { defaults: {}, autoSave: true } } },
    ]);
    await expect(access.openSettingsStore()).resolves.toBe(STORE_HANDLE);
  });

  test('a failed opening stays failed and is not tried again', async () => {
    const { host, access } = setup();
    host.failures.set('store.load', 'no application data folder');
    await expect(access.readSettings()).rejects.toBe('no application data folder');
    host.failures.clear();
    await expect(access.readKnownTaskIds()).rejects.toBe('no application data folder');
    await expect(access.saveSettings({ apiBaseUrl: 'https://x.example' })).rejects.toBe('no application data folder');
    expect(host.operations()).toEqual(['store.load']);
  });
});

describe('readSettings', () => {
  test('first start: the default origin and the empty token, read in order', async () => {
    const { host, access } = setup();
    await expect(access.readSettings()).resolves.toEqual({ apiBaseUrl: DEFAULT_API_BASE_URL, extensionToken: '' });
    expect(host.calls.slice(1).map((call) => call.args.key)).toEqual(['apiBaseUrl', 'extensionToken']);
    expect(host.maxInFlight).toBe(1);
  });

  test.each([
    ['stored null reads as absent', { apiBaseUrl: null, extensionToken: null }, DEFAULT_API_BASE_URL, ''],
    ['stored values come back untrimmed', { apiBaseUrl: ' https://a.example/ ', extensionToken: ' t ' }, ' https://a.example/ ', ' t '],
    ['a stored empty URL stays empty', { apiBaseUrl: '' }, '', ''],
    ['values of other types read as absent', { apiBaseUrl: 42, extensionToken: { x: 1 } }, DEFAULT_API_BASE_URL, ''],
  ])('%s', async (_name, initial, apiBaseUrl, extensionToken) => {
    const { access } = setup(initial);
    await expect(access.readSettings()).resolves.toEqual({ apiBaseUrl, extensionToken });
  });

  test.each([
    ['read by the page', (host: FakeStoreHost) => createSettingsAccess(host)],
    ['read ahead at document start', (host: FakeStoreHost) => createSettingsAccess(host, readAheadOn(host))],
  ])('a stored token the keyring cannot give now is told apart from no token, %s', async (_, create) => {
    const host = new FakeStoreHost({ extensionToken: 'nuvra-protected:item' });
    host.tokenUnavailable = true;
    const access = create(host);
    await expect(access.readSettings()).resolves.toEqual({
      apiBaseUrl: DEFAULT_API_BASE_URL,
      extensionToken: '',
      tokenUnavailable: true,
    });
    host.tokenUnavailable = false;
    host.values.set('extensionToken', 'tok');
    await expect(access.readSettings()).resolves.toStrictEqual({ apiBaseUrl: DEFAULT_API_BASE_URL, extensionToken: 'tok' });
  });
});

describe('the first read, begun by the host at document start', () => {
  async function setupAhead(initial: Record<string, unknown>) {
    const host = new FakeStoreHost(initial);
    const access = createSettingsAccess(host, readAheadOn(host));
    await settle();
    const before = host.calls.length;
    return { host, access, callsSince: () => host.operations().slice(before) };
  }

  test.each([
    ['taken at once', (access: ReturnType<typeof createSettingsAccess>) => Promise.resolve(access.readSettingsAhead())],
    ['waited for', (access: ReturnType<typeof createSettingsAccess>) => access.readSettings()],
  ])('the first read, %s, answers from the calls made ahead; every later read asks afresh', async (_, first) => {
    const { host, access, callsSince } = await setupAhead({ apiBaseUrl: 'https://tasks.example', extensionToken: 'tok' });
    // The store changes after the calls made ahead were answered (the keyring gives a resealed token, say).
    host.values.set('extensionToken', 'tok2');
    await expect(first(access)).resolves.toEqual({ apiBaseUrl: 'https://tasks.example', extensionToken: 'tok' });
    expect(callsSince()).toEqual([]);
    expect(access.readSettingsAhead()).toBeUndefined();
    await expect(access.readSettings()).resolves.toEqual({ apiBaseUrl: 'https://tasks.example', extensionToken: 'tok2' });
    await access.readKnownTaskIds();
    expect(callsSince()).toEqual(['store.get', 'store.get', 'store.get']);
  });

  test('nothing is taken at once before the token is answered: the first read then waits for that answer', async () => {
    const host = new FakeStoreHost({ extensionToken: 'tok' });
    let answerToken!: () => void;
    const tokenHeld = new Promise<void>((resolve) => (answerToken = resolve));
    const answer = host.invoke.bind(host);
    vi.spyOn(host, 'invoke').mockImplementation(async (service, operation, args) => {
      if (args?.key === 'extensionToken') await tokenHeld;
      return answer(service, operation, args);
    });
    const access = createSettingsAccess(host, readAheadOn(host));
    await settle();
    expect(access.readSettingsAhead()).toBeUndefined();
    const read = access.readSettings();
    answerToken();
    await expect(read).resolves.toEqual({ apiBaseUrl: DEFAULT_API_BASE_URL, extensionToken: 'tok' });
    expect(host.operations()).toEqual(['store.load', 'store.get', 'store.get']);
  });

  test.each([
    ['a settings save', (access: ReturnType<typeof createSettingsAccess>) => access.saveSettings({ extensionToken: 'typed' })],
    ['an alert pass', (access: ReturnType<typeof createSettingsAccess>) => access.saveBookkeeping({ knownTaskIds: [1] })],
  ])('a read after %s of the page, begun before it, asks afresh', async (_, change) => {
    const { host, access, callsSince } = await setupAhead({ extensionToken: 'tok' });
    const changed = change(access);
    host.values.set('apiBaseUrl', 'https://other.example');
    expect(access.readSettingsAhead()).toBeUndefined();
    const read = access.readSettings();
    await changed;
    await expect(read).resolves.toMatchObject({ apiBaseUrl: 'https://other.example' });
    expect(callsSince().filter((name) => name === 'store.get')).toHaveLength(2);
  });

  test('a failed opening made ahead stays failed for the page life and is not tried again', async () => {
    const host = new FakeStoreHost();
    host.failures.set('store.load', 'no application data folder');
    const access = createSettingsAccess(host, readAheadOn(host));
    await settle();
    host.failures.clear();
    await expect(access.readSettings()).rejects.toBe('no application data folder');
    await expect(access.saveSettings({ apiBaseUrl: 'https://x.example' })).rejects.toBe('no application data folder');
    expect(host.operations()).toEqual(['store.load']);
  });
});

describe('saveSettings', () => {
  test.each([
    ['blanks and a trailing slash', ' https://a.example/app/ \n', 'https://a.example/app/'],
    ['no-break space, BOM, separators, ideographic space', '\u00a0\ufeffhttps://a.example\u2028\u2029\u3000', 'https://a.example'],
    ['blanks only give the default origin', '  ', DEFAULT_API_BASE_URL],
    ['the empty text gives the default origin', '', DEFAULT_API_BASE_URL],
  ])('URL: %s', async (_name, apiBaseUrl, stored) => {
    const { host, access } = setup();
    await access.saveSettings({ apiBaseUrl });
    expect(host.savedFiles).toEqual([{ apiBaseUrl: stored }]);
  });

  test('stores the trimmed token, also when it is empty', async () => {
    const { host, access } = setup({ extensionToken: 'old' });
    await access.saveSettings({ extensionToken: '\t tok en \u00a0' });
    await access.saveSettings({ extensionToken: ' \u3000' });
    expect(host.savedFiles).toEqual([{ extensionToken: 'tok en' }, { extensionToken: '' }]);
  });

  test('sets the URL, then the token, then saves, one call at a time', async () => {
    const { host, access } = setup({ other: [1, 2] });
    await access.saveSettings({ apiBaseUrl: 'https://a.example', extensionToken: 'tok' });
    expect(host.operations()).toEqual(['store.load', 'store.set', 'store.set', 'store.save']);
    expect(host.calls.map((call) => call.args.key).slice(1, 3)).toEqual(['apiBaseUrl', 'extensionToken']);
    expect(host.maxInFlight).toBe(1);
    expect(host.savedFiles).toEqual([{ other: [1, 2], apiBaseUrl: 'https://a.example', extensionToken: 'tok' }]);
  });

  test('an update with neither field still saves', async () => {
    const { host, access } = setup();
    await access.saveSettings({});
    expect(host.operations()).toEqual(['store.load', 'store.save']);
  });

  test("a failed save fails with the host's error text", async () => {
    const { host, access } = setup();
    host.failures.set('store.save', 'No space left on device (os error 28)');
    await expect(access.saveSettings({ extensionToken: 'tok' })).rejects.toBe('No space left on device (os error 28)');
  });
});

describe('bookkeeping', () => {
  test('reads the lists as stored, ids by exact value, entries of other types left out', async () => {
    const { access } = setup({ knownTaskIds: [7, 'a', null, { x: 1 }], notifiedTaskIds: ['7:new', 7] });
    expect(await access.readKnownTaskIds()).toEqual([7, 'a']);
    expect(await access.readNotifiedKeys()).toEqual(['7:new']);
  });

  test.each([
    ['absent', {}],
    ['null', { knownTaskIds: null, notifiedTaskIds: null }],
    ['not arrays', { knownTaskIds: 'a,b', notifiedTaskIds: { a: 1 } }],
  ])('%s lists read as empty lists', async (_name, initial) => {
    const { access } = setup(initial);
    expect(await access.readKnownTaskIds()).toEqual([]);
    expect(await access.readNotifiedKeys()).toEqual([]);
  });

  test('an empty update makes no host call at all', async () => {
    const { host, access } = setup();
    await access.saveBookkeeping({});
    expect(host.calls).toEqual([]);
  });

  test('both lists go into the file with one save, as plain arrays', async () => {
    const { host, access } = setup({ notifiedTaskIds: 'garbage', knownTaskIds: ['old'] });
    await access.saveBookkeeping({ notifiedTaskIds: ['a:new'], knownTaskIds: [1, 'a', 1] });
    expect(host.savedFiles).toEqual([{ notifiedTaskIds: ['a:new'], knownTaskIds: [1, 'a', 1] }]);
    expect(host.operations()).toEqual(['store.load', 'store.set', 'store.set', 'store.save']);
    expect(host.maxInFlight).toBe(1);
  });

  test.each([
    ['600 ids are all kept, in order', Array.from({ length: 600 }, (_, i) => i)],
    ['an empty list gives an empty array', []],
  ])('known ids alone: %s', async (_name, ids) => {
    const { host, access } = setup({ knownTaskIds: ['old'] });
    await access.saveBookkeeping({ knownTaskIds: ids });
    expect(host.savedFiles).toEqual([{ knownTaskIds: ids }]);
    expect(host.operations()).toEqual(['store.load', 'store.set', 'store.save']);
  });
});

describe('mergeNotifiedKeys', () => {
  test('appends new keys once, keeping stored keys in place', () => {
    expect(mergeNotifiedKeys(['a:new', 'b:due'], ['c:new', 'a:new', 'c:new', 'd:due'], ['c', 'd'])).toEqual([
      'a:new',
      'b:due',
      'c:new',
      'd:due',
    ]);
  });

  test('keeps the newest 500 keys of tasks gone from the list, dropping the oldest', () => {
    const stored = Array.from({ length: BOOKKEEPING_LIMIT }, (_, i) => `${i}:new`);
    const merged = mergeNotifiedKeys(stored, ['x:due'], []);
    expect(merged).toHaveLength(500);
    expect(merged[0]).toBe('1:new');
    expect(merged.at(-1)).toBe('x:due');
  });

  test('keeps the due-soon key of every task in the list, however many, in place', () => {
    const listed = Array.from({ length: 600 }, (_, i) => i);
    const stored = ['gone:due', ...listed.map((id) => `${id}:due`), '3:new', 'foreign'];
    const others = Array.from({ length: BOOKKEEPING_LIMIT - 1 }, (_, i) => `other-${i}:new`);
    // Three older keys besides the listed due-soon ones, and 500 new: the three go.
    expect(mergeNotifiedKeys(stored, [...others, '7:new'], listed)).toEqual([
      ...listed.map((id) => `${id}:due`),
      ...others,
      '7:new',
    ]);
  });
});
