import { useEffect, useRef, useState } from 'preact/hooks';
import type { CheckToken, Clock } from '../appDeps';
import { DEFAULT_API_BASE_URL, type SettingsAccess } from '../settings/settingsAccess';
import { StatusRegion } from './StatusRegion';

/** How long the primary button reads "Saved!" after a save. */
const SAVED_LABEL_MS = 2000;

/** Shown when a token is stored but the keyring cannot give it for now; the token stays stored. */
export const TOKEN_UNAVAILABLE_TEXT =
  'The saved token is in your keyring, which is locked or not answering. Unlock it and press Test.';

type Status = 'idle' | 'checking' | 'connected' | 'error';

/**
 * The text of a failed read or save, when the failure carries one (a token that cannot be protected, a
 * settings file that cannot be opened, for example).
 */
function saveFailureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  return failure instanceof Error ? failure.message : '';
}

interface Fields {
  url: string;
  token: string;
}

export interface SettingsScreenProps {
  settings: Pick<SettingsAccess, 'readSettings' | 'saveSettings'>;
  checkToken: CheckToken;
  clock: Pick<Clock, 'setTimeout' | 'clearTimeout'>;
  /**
   * Called once for each successful connection test that ends while the screen shows. One that ends after it
   * was replaced is dropped: the user may be on a new settings screen by then, typing.
   */
  onConnected(): void;
}

export function SettingsScreen({ settings, checkToken, clock, onConnected }: SettingsScreenProps) {
  const [fields, setFieldState] = useState<Fields>({ url: DEFAULT_API_BASE_URL, token: '' });
  const [status, setStatus] = useState<{ kind: Status; text: string }>({ kind: 'idle', text: '' });
  const [saved, setSaved] = useState(false);

  // The field texts as they stand right now, for work that starts after a wait.
  const current = useRef(fields);
  // False once the screen has been replaced: late answers then change nothing on it.
  const shown = useRef(true);
  const labelTimers = useRef(new Set<number>());
  // True while a token is stored that the keyring could not give: an empty token field then stands for
  // "keep the stored token", never for "store no token".
  const tokenUnavailable = useRef(false);

  const setFields = (next: Fields) => {
    current.current = next;
    setFieldState(next);
  };

  useEffect(() => {
    settings.readSettings().then((record) => {
      if (!shown.current) return;
      setFields({ url: record.apiBaseUrl, token: record.extensionToken });
      tokenUnavailable.current = record.tokenUnavailable === true;
      if (record.tokenUnavailable) setStatus({ kind: 'error', text: TOKEN_UNAVAILABLE_TEXT });
    }, (failure: unknown) => {
      const text = saveFailureText(failure);
      if (shown.current && text !== '') setStatus({ kind: 'error', text });
    });
    return () => {
      shown.current = false;
      for (const timer of labelTimers.current) clock.clearTimeout(timer);
    };
  }, []);

  /** The token the keyring could not give, asked for again; false when it still cannot give it. */
  const readUnavailableToken = async (): Promise<boolean> => {
    let record;
    try {
      record = await settings.readSettings();
    } catch {
      return false;
    }
    if (!shown.current || record.tokenUnavailable) return false;
    tokenUnavailable.current = false;
    setFields({ ...current.current, token: record.extensionToken });
    return true;
  };

  const testConnection = async (fields: Fields) => {
    const { url } = fields;
    let { token } = fields;
    setStatus({ kind: 'checking', text: 'Checking connection…' });
    if (tokenUnavailable.current && token === '') {
      if (!(await readUnavailableToken())) {
        if (shown.current) setStatus({ kind: 'error', text: TOKEN_UNAVAILABLE_TEXT });
        return;
      }
      token = current.current.token;
    }
    const result = await checkToken(url, token);
    if (!shown.current) return;
    if (result.ok) {
      // Drawn in one update with the controller's switch to the board.
      setStatus({ kind: 'connected', text: 'Connected to Nuvra OS' });
      onConnected();
    } else {
      setStatus({ kind: 'error', text: typeof result.error === 'string' ? result.error : 'Connection failed' });
    }
  };

  const saveAndConnect = async () => {
    try {
      const { url, token } = current.current;
      // An empty field while the stored token cannot be read keeps that token.
      const keepStoredToken = tokenUnavailable.current && token === '';
      await settings.saveSettings(keepStoredToken ? { apiBaseUrl: url } : { apiBaseUrl: url, extensionToken: token });
      if (!keepStoredToken) tokenUnavailable.current = false;
    } catch (failure) {
      // The label stays and no test runs; a failure with a text of its own says what to do.
      const text = saveFailureText(failure);
      if (shown.current && text !== '') setStatus({ kind: 'error', text });
      return;
    }
    if (!shown.current) return;
    setSaved(true);
    const timer = clock.setTimeout(() => {
      labelTimers.current.delete(timer);
      setSaved(false);
    }, SAVED_LABEL_MS);
    labelTimers.current.add(timer);
    await testConnection(current.current);
  };

  // Enter in either field acts as "Save & Connect", as in a form.
  const saveOnEnter = (event: KeyboardEvent) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    void saveAndConnect();
  };

  const { kind } = status;
  return (
    // A landmark named for the screen: it takes the focus when the screen opens, so a screen reader says where
    // the user now is.
    <div class="settings" role="form" aria-label="Settings" tabIndex={-1}>
      <header class="app-header">
        <h1 class="brand">Nuvra OS</h1>
        <div class="subtitle">Desktop Tasks</div>
      </header>
      <p class="intro">Paste your extension token from the dashboard to show active tasks on your desktop.</p>
      {/* Each field is named by its label's words alone: a name taken from the whole label would hold the
          field's own text, and the help text would run into it. */}
      <label class="field">
        <span id="settings-url-label">API Base URL</span>
        <input
          aria-labelledby="settings-url-label"
          type="text"
          value={fields.url}
          placeholder={DEFAULT_API_BASE_URL}
          spellcheck={false}
          autocomplete="off"
          onInput={(event) => setFields({ ...current.current, url: event.currentTarget.value })}
          onKeyDown={saveOnEnter}
        />
      </label>
      <label class="field">
        <span id="settings-token-label">Extension Token</span>
        <input
          aria-labelledby="settings-token-label"
          aria-describedby="settings-token-help"
          type="password"
          value={fields.token}
          placeholder="Paste token from Nuvra OS Settings"
          autocomplete="off"
          onInput={(event) => setFields({ ...current.current, token: event.currentTarget.value })}
          onKeyDown={saveOnEnter}
        />
        <small id="settings-token-help">Dashboard → Settings → Chrome Extension → Generate Token</small>
      </label>
      <div class="actions">
        <button type="button" class="btn primary" onClick={saveAndConnect}>
          {saved ? 'Saved!' : 'Save & Connect'}
        </button>
        <button type="button" class="btn secondary" onClick={() => testConnection(current.current)}>
          Test
        </button>
      </div>
      <StatusRegion id="settings-status" role="status" banner={kind === 'checking' || kind === 'connected' ? status : null}>
        {status.text}
      </StatusRegion>
      <StatusRegion id="settings-alert" role="alert" banner={kind === 'error' ? status : null}>
        {status.text}
      </StatusRegion>
      <p class="footnote">Read-only. Tasks sync from your Nuvra OS account.</p>
    </div>
  );
}
