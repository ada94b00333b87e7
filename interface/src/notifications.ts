import { windowHost, type HostBridge } from './host';

/** Desktop notifications for the page, over the `Notification` facade that the host injects. */
export interface NotificationAccess {
  /** Whether notifications may be shown, without asking for permission. */
  isNotificationPermitted(): Promise<boolean>;
  /** Asks for permission; answers the permission word as the facade gives it. */
  requestNotificationPermission(): Promise<string>;
  /**
   * Shows a notification; resolves once the desktop has taken it, rejects when it did not (refused, or no
   * answer within the host's bound of a few seconds).
   */
  showNotification(n: string | { title: string; body?: string }): Promise<void>;
  /** True when notifications may be shown, asking for permission first when they may not yet. */
  ensureNotificationPermission(): Promise<boolean>;
}

const NOTIFICATIONS_UNAVAILABLE = 'Notifications are not available';
const NOT_SHOWN = 'The desktop did not take the notification';

/**
 * `N` is the facade's constructor (the global `Notification` unless a test passes its own); `host` answers
 * the permission query while the facade's word is still "default". Without a facade (a page opened outside
 * the host) notifications are simply never permitted.
 */
export function createNotificationAccess(
  N: typeof Notification | undefined = globalThis.Notification,
  host: HostBridge = windowHost(),
): NotificationAccess {
  async function isNotificationPermitted(): Promise<boolean> {
    if (!N) return false;
    if (N.permission !== 'default') return N.permission === 'granted';
    // The host answers true, false or null (not yet decided).
    return (await host.invoke<boolean | null>('notification', 'is_permission_granted')) === true;
  }

  async function requestNotificationPermission(): Promise<string> {
    if (!N) return 'denied';
    return N.requestPermission();
  }

  function showNotification(n: string | { title: string; body?: string }): Promise<void> {
    if (!N) return Promise.reject(new Error(NOTIFICATIONS_UNAVAILABLE));
    return new Promise((resolve, reject) => {
      // The facade sets `title` on the options and freezes them; a record is passed as its own options. Like
      // the Web API's, it tells by a "show" or an "error" event, always after the constructor has returned.
      const notification = typeof n === 'string' ? new N(n) : new N(n.title, n);
      notification.addEventListener('show', () => resolve(), { once: true });
      notification.addEventListener('error', () => reject(new Error(NOT_SHOWN)), { once: true });
    });
  }

  async function ensureNotificationPermission(): Promise<boolean> {
    if (await isNotificationPermitted()) return true;
    return (await requestNotificationPermission()) === 'granted';
  }

  return { isNotificationPermitted, requestNotificationPermission, showNotification, ensureNotificationPermission };
}
