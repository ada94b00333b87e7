import { render } from 'preact';
import { App, startUpCheck } from './App';
import type { AppDeps, Clock } from './appDeps';
import { reportFocusMovesAtOnce } from './focusReport';
import { windowHost } from './host';
import { createNotificationAccess } from './notifications';
import { checkToken, fetchActiveTasks } from './service/taskService';
import { createSettingsAccess } from './settings/settingsAccess';
import './theme/theme.css';

const clock: Clock = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (handle) => window.clearTimeout(handle),
  setInterval: (callback, ms) => window.setInterval(callback, ms),
  clearInterval: (handle) => window.clearInterval(handle),
};

const host = windowHost();
const deps: AppDeps = {
  host,
  settings: createSettingsAccess(host, window.__NUVRA_SETTINGS_AHEAD__?.()),
  checkToken,
  fetchActiveTasks,
  notifications: createNotificationAccess(undefined, host),
  clock,
};

// Begun before the first render: where the host's answers for the settings are in by now, the token check
// leaves before the page lays out and paints.
const startUp = startUpCheck(deps);
reportFocusMovesAtOnce(document);
render(<App deps={deps} startUp={startUp} />, document.getElementById('root')!);
