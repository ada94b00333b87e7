import type { HostBridge } from '../host';

type Operation = (args: Record<string, unknown> | undefined) => Promise<unknown>;

/** A host whose operations a test defines and whose events a test emits. */
export class FakeHost implements HostBridge {
  readonly operations = new Map<string, Operation>();
  readonly calls: { name: string; args: Record<string, unknown> | undefined }[] = [];
  private handlers = new Map<string, Set<(payload: unknown) => void>>();

  /** Answers `service.operation` with what `operation` gives; unknown operations are refused. */
  on(name: string, operation: Operation): this {
    this.operations.set(name, operation);
    return this;
  }

  invoke<T = unknown>(service: string, operation: string, args?: Record<string, unknown>): Promise<T> {
    const name = `${service}.${operation}`;
    this.calls.push({ name, args });
    const answer = this.operations.get(name);
    return (answer ? answer(args) : Promise.reject(`${name} is not allowed`)) as Promise<T>;
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>> {
    const handlers = this.handlers.get(event) ?? new Set();
    this.handlers.set(event, handlers);
    handlers.add(handler);
    return Promise.resolve(async () => {
      handlers.delete(handler);
    });
  }

  /** Number of handlers currently listening for `event`. */
  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  emit(event: string, payload: unknown = null): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler(payload);
  }
}
