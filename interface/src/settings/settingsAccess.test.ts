import { BOOKKEEPING_LIMIT, createSettingsAccess, DEFAULT_API_BASE_URL } from './settingsAccess';
import { FakeStoreHost, STORE_HANDLE } from './fakeStoreHost';

function setup(initial: Record<string, unknown> = {}) {
  const host = new FakeStoreHost(initial);
  return { host, access: createSettingsAccess(host) };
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

  test('a stored token the keyring cannot give now is told apart from no token', async () => {
    const { host, access } = setup({ extensionToken: 'nuvra-protected:item' });
    host.tokenUnavailable = true;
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
  test('reads sets with membership by exact value', async () => {
    const { access } = setup({ knownTaskIds: [7, 'a'], notifiedTaskIds: ['7:new'] });
    const known = await access.readKnownTaskIds();
    expect([known.has(7), known.has('7'), known.has('a')]).toEqual([true, false, true]);
    expect(await access.readNotifiedKeys()).toEqual(new Set(['7:new']));
  });

  test.each([
    ['absent', {}],
    ['null', { knownTaskIds: null, notifiedTaskIds: null }],
    ['not arrays', { knownTaskIds: 'a,b', notifiedTaskIds: { a: 1 } }],
  ])('%s lists read as empty sets', async (_name, initial) => {
    const { access } = setup(initial);
    expect(await access.readKnownTaskIds()).toEqual(new Set());
    expect(await access.readNotifiedKeys()).toEqual(new Set());
  });

  test('addNotifiedKeys with no keys makes no host call at all', async () => {
    const { host, access } = setup();
    await access.addNotifiedKeys([], []);
    expect(host.calls).toEqual([]);
  });

  test('addNotifiedKeys appends new keys once, keeping stored keys in place, and saves', async () => {
    const { host, access } = setup({ notifiedTaskIds: ['a:new', 'b:due'] });
    await access.addNotifiedKeys(['c:new', 'a:new', 'c:new', 'd:due'], ['c', 'd']);
    expect(host.savedFiles).toEqual([{ notifiedTaskIds: ['a:new', 'b:due', 'c:new', 'd:due'] }]);
    expect(host.operations()).toEqual(['store.load', 'store.get', 'store.set', 'store.save']);
    expect(host.maxInFlight).toBe(1);
  });

  test('addNotifiedKeys with only known keys still writes the file', async () => {
    const { host, access } = setup({ notifiedTaskIds: ['a:new'] });
    await access.addNotifiedKeys(['a:new'], ['a']);
    expect(host.savedFiles).toEqual([{ notifiedTaskIds: ['a:new'] }]);
  });

  test('addNotifiedKeys keeps the newest 500 keys of tasks gone from the list, dropping the oldest', async () => {
    const stored = Array.from({ length: BOOKKEEPING_LIMIT }, (_, i) => `${i}:new`);
    const { host, access } = setup({ notifiedTaskIds: stored });
    await access.addNotifiedKeys(['x:due'], []);
    const saved = host.savedFiles[0].notifiedTaskIds as string[];
    expect(saved).toHaveLength(500);
    expect(saved[0]).toBe('1:new');
    expect(saved.at(-1)).toBe('x:due');
  });

  test('addNotifiedKeys keeps the due-soon key of every task in the list, however many, in place', async () => {
    const listed = Array.from({ length: 600 }, (_, i) => i);
    const stored = ['gone:due', ...listed.map((id) => `${id}:due`), '3:new', 'foreign'];
    const { host, access } = setup({ notifiedTaskIds: stored });
    const others = Array.from({ length: BOOKKEEPING_LIMIT - 1 }, (_, i) => `other-${i}:new`);
    await access.addNotifiedKeys([...others, '7:new'], listed);
    // Three older keys besides the listed due-soon ones, and 500 new: the three go.
    expect(host.savedFiles[0].notifiedTaskIds).toEqual([...listed.map((id) => `${id}:due`), ...others, '7:new']);
  });

  test('addNotifiedKeys replaces a stored value that is not a list', async () => {
    const { host, access } = setup({ notifiedTaskIds: 'garbage' });
    await access.addNotifiedKeys(['a:new'], ['a']);
    expect(host.savedFiles).toEqual([{ notifiedTaskIds: ['a:new'] }]);
  });

  test.each([
    ['600 ids are all kept, in order', Array.from({ length: 600 }, (_, i) => i), Array.from({ length: 600 }, (_, i) => i)],
    ['repeats are kept', [1, 'a', 1], [1, 'a', 1]],
    ['an empty list gives an empty array', [], []],
  ])('replaceKnownTaskIds: %s', async (_name, ids, stored) => {
    const { host, access } = setup({ knownTaskIds: ['old'] });
    await access.replaceKnownTaskIds(ids);
    expect(host.savedFiles).toEqual([{ knownTaskIds: stored }]);
    expect(host.operations()).toEqual(['store.load', 'store.set', 'store.save']);
  });
});
