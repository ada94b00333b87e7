import { render } from 'preact';
import { App } from './App';
import type { Clock } from './appDeps';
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

render(
  <App
    deps={{
      host,
      settings: createSettingsAccess(host),
      checkToken,
      fetchActiveTasks,
      notifications: createNotificationAccess(undefined, host),
      clock,
    }}
  />,
  document.getElementById('root')!,
);
