import type { SettingsReadAhead } from './settings/settingsAccess';

/**
 * The page's only way to the desktop host: named operations over the call channel and host events.
 * The host injects `window.__NUVRA__` before the page script runs; everything else in the page receives
 * a HostBridge so that tests can pass a fake one.
 */
export interface HostBridge {
  /** Calls `service.operation`; rejects with the host's error text (a string). */
  invoke<T = unknown>(service: string, operation: string, args?: Record<string, unknown>): Promise<T>;
  /** Subscribes to a host event ("focus", "blur"); resolves to the function that ends the subscription. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
}

export interface HostMetadata {
  currentWindow: { label: string };
  currentWebview: { label: string; windowLabel: string };
}

/** The bridge object exactly as the host's start-up script defines it. */
export interface InjectedHostBridge {
  invoke(service: string, operation: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
  metadata: HostMetadata;
}

declare global {
  interface Window {
    __NUVRA__?: InjectedHostBridge;
    /** The host's answers for the page's first settings read, begun at document start; given once. */
    __NUVRA_SETTINGS_AHEAD__?: () => SettingsReadAhead | undefined;
  }
}

const HOST_UNAVAILABLE = 'The desktop host is not available';

/**
 * The real host. The bridge is looked up at each call, so a page opened outside the host (a plain
 * browser during development) gets failed calls instead of a crash at start.
 */
export function windowHost(): HostBridge {
  const bridge = (): InjectedHostBridge | undefined => window.__NUVRA__;
  return {
    invoke<T = unknown>(service: string, operation: string, args?: Record<string, unknown>): Promise<T> {
      const host = bridge();
      if (!host) return Promise.reject(HOST_UNAVAILABLE);
      // The host's answers are JSON values whose shape each operation fixes; callers name that shape.
      return host.invoke(service, operation, args) as Promise<T>;
    },
    listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>> {
      const host = bridge();
      if (!host) return Promise.reject(HOST_UNAVAILABLE);
      return host.listen(event, handler);
    },
  };
}
