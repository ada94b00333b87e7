import type { HostBridge } from './host';
import type { NotificationAccess } from './notifications';
import type { ConnectionResult, TaskFetchResult } from './service/task';
import type { SettingsAccess } from './settings/settingsAccess';

/** Time and timers, injected so that tests can drive the poller and the screens' timers by hand. */
export interface Clock {
  now(): number;
  setTimeout(callback: () => void, ms: number): number;
  clearTimeout(handle: number): void;
  setInterval(callback: () => void, ms: number): number;
  clearInterval(handle: number): void;
}

export type CheckToken = (baseUrl: string, token: string) => Promise<ConnectionResult>;
export type FetchActiveTasks = (baseUrl: string, token: string) => Promise<TaskFetchResult>;

/** Everything the interface controller and its screens reach outside the page. */
export interface AppDeps {
  host: HostBridge;
  settings: SettingsAccess;
  checkToken: CheckToken;
  fetchActiveTasks: FetchActiveTasks;
  notifications: NotificationAccess;
  clock: Clock;
}
