import { windowHost, type HostBridge } from './host';

/** Desktop notifications for the page, over the `Notification` facade that the host injects. */
export interface NotificationAccess {
  /** Whether notifications may be shown, without asking for permission. */
  isNotificationPermitted(): Promise<boolean>;
  /** Asks for permission; answers the permission word as the facade gives it. */
  requestNotificationPermission(): Promise<string>;
  /** Hands a notification over and returns at once; throws only if the hand-over itself fails. */
  showNotification(n: string | { title: string; body?: string }): void;
  /** True when notifications may be shown, asking for permission first when they may not yet. */
  ensureNotificationPermission(): Promise<boolean>;
}

const NOTIFICATIONS_UNAVAILABLE = 'Notifications are not available';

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

  function showNotification(n: string | { title: string; body?: string }): void {
    if (!N) throw new Error(NOTIFICATIONS_UNAVAILABLE);
    // The facade sets `title` on the options and freezes them; a record is passed as its own options.
    if (typeof n === 'string') new N(n);
    else new N(n.title, n);
  }

  async function ensureNotificationPermission(): Promise<boolean> {
    if (await isNotificationPermitted()) return true;
    return (await requestNotificationPermission()) === 'granted';
  }

  return { isNotificationPermitted, requestNotificationPermission, showNotification, ensureNotificationPermission };
}
