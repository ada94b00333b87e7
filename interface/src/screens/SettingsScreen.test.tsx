import type { ConnectionResult } from '../service/task';
import { DEFAULT_API_BASE_URL, type Settings } from '../settings/settingsAccess';
import { deferred, type Deferred } from '../testing/deferred';
import { FakeClock } from '../testing/fakeClock';
import { buttonByText, click, mount, run, type, unmount } from '../testing/render';
import { checkToken } from '../service/taskService';
import { SettingsScreen, TOKEN_UNAVAILABLE_TEXT } from './SettingsScreen';

/** A settings screen whose reads, saves and checks wait until the test answers them. */
async function setup() {
  const clock = new FakeClock();
  const read = deferred<Settings>();
  const saves: { update: { apiBaseUrl?: string; extensionToken?: string }; done: Deferred<void> }[] = [];
  const checks: { url: string; token: string; result: Deferred<ConnectionResult> }[] = [];
  const settings = {
    readSettings: vi.fn(() => read.promise),
    saveSettings: vi.fn((update: { apiBaseUrl?: string; extensionToken?: string }) => {
      const done = deferred<void>();
      saves.push({ update, done });
      return done.promise;
    }),
  };
  const heldCheck = (url: string, token: string) => {
    const result = deferred<ConnectionResult>();
    checks.push({ url, token, result });
    return result.promise;
  };
  const onConnected = vi.fn();
  const container = await mount(
    <SettingsScreen settings={settings} checkToken={heldCheck} clock={clock} onConnected={onConnected} />,
  );
  const [urlInput, tokenInput] = [...container.querySelectorAll('input')];
  return {
    clock,
    read,
    saves,
    checks,
    settings,
    onConnected,
    container,
    urlInput,
    tokenInput,
    banner: () => container.querySelector('.status-banner'),
    saveButton: () => container.querySelector<HTMLButtonElement>('.btn.primary')!,
    testButton: () => buttonByText(container, 'Test'),
  };
}

async function answer<T>(pending: Deferred<T>, value: T) {
  await run(() => pending.resolve(value));
}

describe('SettingsScreen', () => {
  describe('a stored token the keyring cannot give now', () => {
    async function unavailable() {
      const screen = await setup();
      await answer(screen.read, { apiBaseUrl: 'http://localhost:3000', extensionToken: '', tokenUnavailable: true });
      return screen;
    }

    it('says so, and "Save & Connect" with the token field empty keeps the stored token', async () => {
      const { banner, saves, saveButton, tokenInput } = await unavailable();
      expect(banner()?.className).toBe('status-banner error');
      expect(banner()?.textContent).toBe(TOKEN_UNAVAILABLE_TEXT);
      expect(tokenInput.value).toBe('');
      await click(saveButton());
      expect(saves.map((save) => save.update)).toEqual([{ apiBaseUrl: 'http://localhost:3000' }]);
    });

    it('"Test" reads the token again once the keyring gives it, and tests with it', async () => {
      const { settings, testButton, checks, tokenInput, banner } = await unavailable();
      settings.readSettings.mockImplementationOnce(async () => ({
        apiBaseUrl: 'http://localhost:3000',
        extensionToken: '',
        tokenUnavailable: true,
      }));
      await click(testButton());
      expect(banner()?.textContent).toBe(TOKEN_UNAVAILABLE_TEXT);
      expect(checks).toEqual([]);

      settings.readSettings.mockImplementationOnce(async () => ({ apiBaseUrl: 'x', extensionToken: 'tok-kept' }));
      await click(testButton());
      expect(tokenInput.value).toBe('tok-kept');
      expect(checks.map(({ url, token }) => [url, token])).toEqual([['http://localhost:3000', 'tok-kept']]);
    });

    it('a token typed in its place is saved and tested as usual', async () => {
      const { tokenInput, saveButton, saves } = await unavailable();
      await type(tokenInput, 'tok-new');
      await click(saveButton());
      expect(saves.map((save) => save.update)).toEqual([{ apiBaseUrl: 'http://localhost:3000', extensionToken: 'tok-new' }]);
    });
  });

  it('draws its elements in order with their initial texts, then fills the fields from the settings', async () => {
    const { container, urlInput, tokenInput, read, settings } = await setup();
    const screen = container.querySelector('.settings')!;
    expect([...screen.children].map((child) => `${child.tagName} ${child.className}`)).toEqual([
      'HEADER app-header',
      'P intro',
      'LABEL field',
      'LABEL field',
      'DIV actions',
      // The live regions are there, empty, before a banner's text arrives.
      'DIV status-region',
      'DIV status-region',
      'P footnote',
    ]);
    expect([...screen.querySelectorAll('.status-region')].map((region) => region.innerHTML)).toEqual(['', '']);
    expect(screen.querySelector('.app-header')!.innerHTML).toBe(
      '<h1 class="brand">Nuvra OS</h1><div class="subtitle">Desktop Tasks</div>',
    );
    expect(screen.querySelector('.intro')!.textContent).toBe(
      'Paste your extension token from the dashboard to show active tasks on your desktop.',
    );
    const [urlField, tokenField] = [...screen.querySelectorAll('label.field')];
    expect(urlField.firstElementChild!.textContent).toBe('API Base URL');
    expect(tokenField.firstElementChild!.textContent).toBe('Extension Token');
    expect(tokenField.querySelector('small')!.textContent).toBe(
      'Dashboard \u2192 Settings \u2192 Chrome Extension \u2192 Generate Token',
    );
    expect([urlInput.type, urlInput.value, urlInput.placeholder]).toEqual([
      'text',
      DEFAULT_API_BASE_URL,
      DEFAULT_API_BASE_URL,
    ]);
    expect([tokenInput.type, tokenInput.value, tokenInput.placeholder]).toEqual([
      'password',
      '',
      'Paste token from Nuvra OS Settings',
    ]);
    const buttons = [...screen.querySelectorAll('.actions > button')] as HTMLButtonElement[];
    expect(buttons.map((b) => [b.className, b.type, b.textContent])).toEqual([
      ['btn primary', 'button', 'Save & Connect'],
      ['btn secondary', 'button', 'Test'],
    ]);
    expect(screen.querySelector('.status-banner')).toBeNull();
    expect(screen.querySelector('.footnote')!.textContent).toBe('Read-only. Tasks sync from your Nuvra OS account.');

    // What the user typed before the record arrived is replaced by it.
    await type(tokenInput, 'typed early');
    await answer(read, { apiBaseUrl: 'https://stored.example', extensionToken: 'stored-token' });
    expect([urlInput.value, tokenInput.value]).toEqual(['https://stored.example', 'stored-token']);
    expect(settings.readSettings).toHaveBeenCalledTimes(1);
  });

  it('tests the field texts as they stand, saving nothing, and tells the controller on success', async () => {
    const { urlInput, tokenInput, testButton, checks, banner, settings, onConnected } = await setup();
    await type(urlInput, ' http://localhost:3000/ ');
    await type(tokenInput, '  tok  ');
    await click(testButton());
    expect(checks.map(({ url, token }) => [url, token])).toEqual([[' http://localhost:3000/ ', '  tok  ']]);
    expect(banner()!.className).toBe('status-banner checking');
    expect(banner()!.textContent).toBe('Checking connection\u2026');

    // Typing during the test does not change it.
    await type(tokenInput, 'other');
    await answer(checks[0].result, { ok: true });
    expect(banner()!.className).toBe('status-banner connected');
    expect(banner()!.textContent).toBe('Connected to Nuvra OS');
    expect(onConnected).toHaveBeenCalledTimes(1);
    expect(settings.saveSettings).not.toHaveBeenCalled();
  });

  it.each([
    [{ ok: false, error: 'No token configured' }, 'No token configured'],
    [{ ok: false, error: '' }, ''],
    [{ ok: false }, 'Connection failed'],
  ])('shows a failed test %j in the error banner', async (result, shown) => {
    const { testButton, checks, banner, onConnected } = await setup();
    await click(testButton());
    await answer(checks[0].result, result);
    expect(banner()!.className).toBe('status-banner error');
    expect(banner()!.textContent).toBe(shown);
    expect(onConnected).not.toHaveBeenCalled();
  });

  it('lets the test that ends last decide the banner', async () => {
    const { testButton, checks, banner } = await setup();
    await click(testButton());
    await click(testButton());
    expect(checks).toHaveLength(2);
    await answer(checks[1].result, { ok: false, error: 'second' });
    await answer(checks[0].result, { ok: false, error: 'first' });
    expect(banner()!.textContent).toBe('first');
  });

  it('saves, shows "Saved!" for two seconds from the end of the save, and tests meanwhile', async () => {
    const { urlInput, tokenInput, saveButton, saves, checks, banner, clock, onConnected } = await setup();
    await type(urlInput, '');
    await type(tokenInput, ' tok ');
    await click(saveButton());
    expect(saves.map((s) => s.update)).toEqual([{ apiBaseUrl: '', extensionToken: ' tok ' }]);
    // Nothing more until the save completes.
    expect(saveButton().textContent).toBe('Save & Connect');
    expect(checks).toHaveLength(0);
    expect(banner()).toBeNull();

    clock.advance(500);
    await answer(saves[0].done, undefined);
    expect(saveButton().textContent).toBe('Saved!');
    expect(banner()!.textContent).toBe('Checking connection\u2026');
    // The test takes the fields as they stand, not the values the save stored.
    expect(checks.map(({ url, token }) => [url, token])).toEqual([['', ' tok ']]);

    await answer(checks[0].result, { ok: false, error: 'Invalid token' });
    expect(banner()!.textContent).toBe('Invalid token');
    await run(() => clock.advance(1999));
    expect(saveButton().textContent).toBe('Saved!');
    await run(() => clock.advance(1));
    expect(saveButton().textContent).toBe('Save & Connect');
    expect(onConnected).not.toHaveBeenCalled();
  });

  it('turns the label back when the first of several save timers runs out', async () => {
    const { saveButton, saves, clock } = await setup();
    await click(saveButton());
    await answer(saves[0].done, undefined);
    await run(() => clock.advance(1500));
    await click(saveButton());
    await answer(saves[1].done, undefined);
    expect(saveButton().textContent).toBe('Saved!');
    await run(() => clock.advance(500));
    expect(saveButton().textContent).toBe('Save & Connect');
  });

  it.each([
    ['a text of its own, line break kept', 'Could not protect the extension token: the keyring is locked\nStart or unlock one.'],
    ['an error with a message', new Error('Permission denied')],
    ['no text', ''],
    ['a failure that is not a text', { code: 5 }],
  ])('a failed save with %s shows that text, runs no test and keeps the label', async (_name, failure) => {
    const { saveButton, saves, checks, banner } = await setup();
    await click(saveButton());
    await run(() => saves[0].done.reject(failure));
    expect(saveButton().textContent).toBe('Save & Connect');
    expect(checks).toHaveLength(0);
    const text = typeof failure === 'string' ? failure : failure instanceof Error ? failure.message : '';
    if (text === '') expect(banner()).toBeNull();
    else expect([banner()!.className, banner()!.textContent]).toEqual(['status-banner error', text]);
  });

  it('brings each banner it opens into view, for a window too short to show it below the buttons', async () => {
    // jsdom does no layout and has no scrollIntoView: record the calls instead.
    const scrolled: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    try {
      const { testButton, checks, banner } = await setup();
      await click(testButton());
      await answer(checks[0].result, { ok: false, error: 'Invalid token' });
      expect(scrolled.map((element) => element.className)).toEqual(['status-banner checking', 'status-banner error']);
      expect(scrolled.at(-1)).toBe(banner());
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it('announces its banners in live regions drawn before them, a status politely, an error at once', async () => {
    const { container, testButton, checks, banner } = await setup();
    const [statusRegion, alertRegion] = container.querySelectorAll<HTMLElement>('.status-region');
    const announced = (region: HTMLElement) => [
      region.getAttribute('role'),
      region.getAttribute('aria-live'),
      region.contains(banner()),
      document.activeElement === region,
    ];
    await click(testButton());
    expect(banner()!.textContent).toBe('Checking connection\u2026');
    // Each new banner takes the focus, named by its text: Orca tells no live region in a WebKitGTK page.
    expect(announced(statusRegion)).toEqual(['status', 'polite', true, true]);
    expect(statusRegion.getAttribute('aria-labelledby')).toBe(banner()!.id);
    await answer(checks[0].result, { ok: false, error: 'Invalid token' });
    expect(container.querySelectorAll('.status-region')[1]).toBe(alertRegion);
    expect(announced(alertRegion)).toEqual(['alert', 'assertive', true, true]);
    expect(statusRegion.hasAttribute('aria-labelledby')).toBe(false);
  });

  it('names each field by its label alone and describes the token field by its help text', async () => {
    const { container, urlInput, tokenInput } = await setup();
    const textOf = (ids: string | null) =>
      (ids ?? '').split(' ').map((id) => container.querySelector(`[id="${id}"]`)?.textContent);
    expect(textOf(urlInput.getAttribute('aria-labelledby'))).toEqual(['API Base URL']);
    expect(urlInput.hasAttribute('aria-describedby')).toBe(false);
    expect(textOf(tokenInput.getAttribute('aria-labelledby'))).toEqual(['Extension Token']);
    expect(textOf(tokenInput.getAttribute('aria-describedby'))).toEqual([
      'Dashboard \u2192 Settings \u2192 Chrome Extension \u2192 Generate Token',
    ]);
  });

  it.each([
    ['URL', 0],
    ['token', 1],
  ])('Enter in the %s field acts as Save & Connect', async (_name, index) => {
    const { saves, checks, urlInput, tokenInput } = await setup();
    const input = [urlInput, tokenInput][index];
    await type(input, index === 0 ? 'https://svc.example' : 'tok');
    await run(() => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })));
    expect(saves).toHaveLength(1);
    await answer(saves[0].done, undefined);
    expect(checks).toHaveLength(1);
  });

  it('keeps its initial texts when the settings cannot be read', async () => {
    const { read, urlInput, tokenInput } = await setup();
    await run(() => read.reject('store.load failed'));
    expect([urlInput.value, tokenInput.value]).toEqual([DEFAULT_API_BASE_URL, '']);
  });

  it('changes nothing once replaced, and a late successful test is dropped', async () => {
    const { container, read, saveButton, testButton, saves, checks, clock, onConnected } = await setup();
    await click(saveButton());
    await answer(saves[0].done, undefined);
    await click(testButton());
    await click(saveButton());
    expect(checks).toHaveLength(2);

    await unmount(container);
    expect(clock.pendingTimers).toBe(0);
    await answer(read, { apiBaseUrl: 'https://late.example', extensionToken: 'late' });
    await answer(checks[0].result, { ok: false, error: 'late failure' });
    await answer(checks[1].result, { ok: true });
    expect(onConnected).not.toHaveBeenCalled();
    // A save that completes after the screen was left starts no test.
    await answer(saves[1].done, undefined);
    expect(checks).toHaveLength(2);
  });

  it('does not report success for an empty URL field', async () => {
    const fetchSpy = vi.fn(async () => new Response(null, { status: 200 }));
    vi.stubGlobal('fetch', fetchSpy);
    try {
      const onConnected = vi.fn();
      const container = await mount(
        <SettingsScreen
          settings={{ readSettings: () => new Promise(() => {}), saveSettings: async () => {} }}
          checkToken={checkToken}
          clock={new FakeClock()}
          onConnected={onConnected}
        />,
      );
      await type(container.querySelector('input'), '');
      await type(container.querySelector('input[type=password]'), 'tok');
      await click(buttonByText(container, 'Test'));
      expect(container.querySelector('.status-banner')!.className).toBe('status-banner error');
      expect(fetchSpy).not.toHaveBeenCalled();
      expect(onConnected).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
