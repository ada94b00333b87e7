import type { HostBridge } from '../host';

/**
 * Test double of the desktop host's settings store: one in-memory store behind handle 1, answering
 * asynchronously like the real call channel. It records every call, every saved file content, and the
 * most calls that were ever outstanding at once.
 */
export interface HostCall {
  service: string;
  operation: string;
  args: Record<string, unknown>;
}

export const STORE_HANDLE = 1;

export class FakeStoreHost implements HostBridge {
  readonly calls: HostCall[] = [];
  /** The store's map; a test may fill it as if a file had been read. */
  readonly values = new Map<string, unknown>();
  /** The file content at each successful save, oldest first. */
  readonly savedFiles: Record<string, unknown>[] = [];
  /** Error texts to fail an operation with, keyed "service.operation" (for get: "store.get:key"). */
  readonly failures = new Map<string, string>();
  /** While true, a stored token reads as one the keyring cannot give for now. */
  tokenUnavailable = false;
  /** Answer of notification.is_permission_granted. */
  permissionGranted: boolean | null = true;
  maxInFlight = 0;
  private inFlight = 0;

  constructor(initial: Record<string, unknown> = {}) {
    for (const [key, value] of Object.entries(initial)) this.values.set(key, value);
  }

  operations(): string[] {
    return this.calls.map((call) => `${call.service}.${call.operation}`);
  }

  async invoke<T = unknown>(service: string, operation: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ service, operation, args: structuredClone(args) });
    this.inFlight += 1;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    try {
      await Promise.resolve();
      return this.answer(service, operation, args) as T;
    } finally {
      this.inFlight -= 1;
    }
  }

  listen(): Promise<() => Promise<void>> {
    return Promise.reject('events are not part of this fake');
  }

  private answer(service: string, operation: string, args: Record<string, unknown>): unknown {
    const name = `${service}.${operation}`;
    const failure = this.failures.get(operation === 'get' ? `${name}:${String(args.key)}` : name);
    if (failure !== undefined) throw failure;
    if (name === 'notification.is_permission_granted') return this.permissionGranted;
    if (service !== 'store') throw `Command ${name} not found`;
    if (operation === 'load') return STORE_HANDLE;
    if (args.rid !== STORE_HANDLE) throw 'resource id is invalid';
    const key = String(args.key);
    switch (operation) {
      case 'get':
        if (key === 'extensionToken' && this.tokenUnavailable && this.values.has(key)) return ['', true, 'unavailable'];
        return this.values.has(key) ? [this.values.get(key), true] : [null, false];
      case 'set':
        this.values.set(key, structuredClone(args.value));
        return null;
      case 'save':
        this.savedFiles.push(structuredClone(Object.fromEntries(this.values)));
        return null;
      default:
        throw `Command ${name} not found`;
    }
  }
}
