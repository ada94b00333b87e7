import { useEffect, useRef, useState } from 'preact/hooks';
import type { CheckToken, Clock } from '../appDeps';
import { DEFAULT_API_BASE_URL, type SettingsAccess } from '../settings/settingsAccess';

/** How long the primary button reads "Saved!" after a save. */
const SAVED_LABEL_MS = 2000;

type Status = 'idle' | 'checking' | 'connected' | 'error';

interface Fields {
  url: string;
  token: string;
}

export interface SettingsScreenProps {
  settings: Pick<SettingsAccess, 'readSettings' | 'saveSettings'>;
  checkToken: CheckToken;
  clock: Pick<Clock, 'setTimeout' | 'clearTimeout'>;
  /** Called once for each successful connection test, also one that ends after the screen was left. */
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

  const setFields = (next: Fields) => {
    current.current = next;
    setFieldState(next);
  };

  useEffect(() => {
    settings.readSettings().then(
      (record) => shown.current && setFields({ url: record.apiBaseUrl, token: record.extensionToken }),
      () => {},
    );
    return () => {
      shown.current = false;
      for (const timer of labelTimers.current) clock.clearTimeout(timer);
    };
  }, []);

  const testConnection = async ({ url, token }: Fields) => {
    setStatus({ kind: 'checking', text: 'Checking connection…' });
    const result = await checkToken(url, token);
    if (result.ok) {
      // Drawn in one update with the controller's switch to the board.
      if (shown.current) setStatus({ kind: 'connected', text: 'Connected to Nuvra OS' });
      onConnected();
    } else if (shown.current) {
      setStatus({ kind: 'error', text: typeof result.error === 'string' ? result.error : 'Connection failed' });
    }
  };

  const saveAndConnect = async () => {
    try {
      await settings.saveSettings({ apiBaseUrl: current.current.url, extensionToken: current.current.token });
    } catch {
      // Nothing to report: the label stays and no test runs.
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

  return (
    <div class="settings">
      <header class="app-header">
        <div class="brand">Nuvra OS</div>
        <div class="subtitle">Desktop Tasks</div>
      </header>
      <p class="intro">Paste your extension token from the dashboard to show active tasks on your desktop.</p>
      <label class="field">
        <span>API Base URL</span>
        <input
          type="text"
          value={fields.url}
          placeholder={DEFAULT_API_BASE_URL}
          spellcheck={false}
          autocomplete="off"
          onInput={(event) => setFields({ ...current.current, url: event.currentTarget.value })}
        />
      </label>
      <label class="field">
        <span>Extension Token</span>
        <input
          type="password"
          value={fields.token}
          placeholder="Paste token from Nuvra OS Settings"
          autocomplete="off"
          onInput={(event) => setFields({ ...current.current, token: event.currentTarget.value })}
        />
        <small>Dashboard → Settings → Chrome Extension → Generate Token</small>
      </label>
      <div class="actions">
        <button type="button" class="btn primary" onClick={saveAndConnect}>
          {saved ? 'Saved!' : 'Save & Connect'}
        </button>
        <button type="button" class="btn secondary" onClick={() => testConnection(current.current)}>
          Test
        </button>
      </div>
      {status.kind !== 'idle' && <div class={`status-banner ${status.kind}`}>{status.text}</div>}
      <p class="footnote">Read-only. Tasks sync from your Nuvra OS account.</p>
    </div>
  );
}
